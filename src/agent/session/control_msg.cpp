#include "agent/session/control_msg.hpp"

#include "protocol/json_read.hpp"

namespace orlo {

Result<controlMsg> parseControlMsg(std::string_view data) {
    using namespace jsonread;
    json doc = json::parse(data, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return fail("keine Steuernachricht");

    controlMsg msg;
    for (Status st : {
             field(doc, "t", msg.T, jsonread::text),
             field(doc, "seq", msg.Seq, integer<std::uint32_t>),
             field(doc, "i", msg.I, integer<std::int64_t>),
             field(doc, "v", msg.V, integer<std::int64_t>),
             field(doc, "text", msg.Text, jsonread::text),
             field(doc, "paste", msg.Paste, boolean),
         }) {
        if (!st) return std::unexpected(st.error());
    }
    return msg;
}

}  // namespace orlo
