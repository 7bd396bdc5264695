#include "protocol/msg.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orlo {
namespace {

DeviceInfo sampleInfo() {
    return DeviceInfo{
        .Hostname = "PC-BUCHHALTUNG",
        .User = "FIRMA\\jürgen",
        .OS = "Windows 11 Pro 23H2 (Build 22631)",
        .Version = "3f9c2ab-214",
    };
}

std::string describe(const Result<Msg>& r) {
    return r ? std::string("ok") : r.error().message();
}

// ---- exact encodings -------------------------------------------------------

struct EncodeCase {
    const char* name;
    Msg msg;
    std::string want;
};

TEST(EncodeMsg, WritesKeysInRecordOrderAndOmitsEmptyFields) {
    const std::vector<EncodeCase> cases = {
        {"bare hello-quick", Msg{.Type = "hello-quick"}, "{\"type\":\"hello-quick\"}\n"},
        {"full hello-quick",
         Msg{.Type = "hello-quick", .Info = sampleInfo(), .Proto = ProtocolVersion},
         "{\"type\":\"hello-quick\",\"info\":{\"hostname\":\"PC-BUCHHALTUNG\",\"user\":\"FIRMA\\\\jürgen\","
         "\"os\":\"Windows 11 Pro 23H2 (Build 22631)\",\"version\":\"3f9c2ab-214\"},\"proto\":1}\n"},
        {"info present but empty writes all four keys", Msg{.Type = "enroll", .Token = "t1", .Info = DeviceInfo{}},
         "{\"type\":\"enroll\",\"token\":\"t1\",\"info\":{\"hostname\":\"\",\"user\":\"\",\"os\":\"\",\"version\":\"\"}}\n"},
        {"hello-device",
         Msg{.Type = "hello-device", .Device = "dev-7", .Secret = "s3cr3t", .Info = sampleInfo(), .Proto = 1},
         "{\"type\":\"hello-device\",\"device\":\"dev-7\",\"secret\":\"s3cr3t\",\"info\":{\"hostname\":\"PC-BUCHHALTUNG\","
         "\"user\":\"FIRMA\\\\jürgen\",\"os\":\"Windows 11 Pro 23H2 (Build 22631)\",\"version\":\"3f9c2ab-214\"},"
         "\"proto\":1}\n"},
        {"session-reject keeps UTF-8",
         Msg{.Type = "session-reject", .Session = "s1", .Error = "Bildschirm nicht verfügbar: kein Zugriff"},
         "{\"type\":\"session-reject\",\"session\":\"s1\",\"error\":\"Bildschirm nicht verfügbar: kein Zugriff\"}\n"},
        {"ice with raw candidate",
         Msg{.Type = "ice",
             .Session = "s1",
             .Candidate = R"({"candidate":"candidate:1 1 udp 2122260223 10.0.0.2 50000 typ host","sdpMid":"0",)"
                          R"("sdpMLineIndex":0,"usernameFragment":null})"},
         R"({"type":"ice","session":"s1","candidate":{"candidate":"candidate:1 1 udp 2122260223 10.0.0.2 50000 )"
         R"(typ host","sdpMid":"0","sdpMLineIndex":0,"usernameFragment":null}})"
         "\n"},
        {"ice servers with and without credentials",
         Msg{.Type = "session-request",
             .Session = "s2",
             .ICE = {ICEServer{.URLs = {"stun:stun.example.org:3478"}},
                     ICEServer{.URLs = {"turn:turn.example.org:3478?transport=udp", "turns:turn.example.org:5349"},
                               .Username = "u",
                               .Credential = "p"},
                     ICEServer{}}},
         R"({"type":"session-request","session":"s2","ice":[{"urls":["stun:stun.example.org:3478"]},)"
         R"({"urls":["turn:turn.example.org:3478?transport=udp","turns:turn.example.org:5349"],)"
         R"("username":"u","credential":"p"},{"urls":[]}]})"
         "\n"},
        {"consent false and expires 0 omitted",
         Msg{.Type = "quick-code", .Code = "123 456", .Consent = false, .Expires = 0},
         "{\"type\":\"quick-code\",\"code\":\"123 456\"}\n"},
        {"consent true and negative expires kept",
         Msg{.Type = "session-request", .Tech = "Anna", .Consent = true, .Expires = -5},
         "{\"type\":\"session-request\",\"tech\":\"Anna\",\"consent\":true,\"expires\":-5}\n"},
        {"every field in record order",
         Msg{.Type = "x", .Session = "a", .Code = "b", .Device = "c", .Secret = "d", .Token = "e", .Name = "f",
             .Tech = "g", .Consent = true, .Error = "h", .Expires = 9, .SDP = "{}", .Candidate = "[]",
             .ICE = {ICEServer{.URLs = {"i"}}}, .Info = DeviceInfo{"j", "k", "l", "m"}, .Proto = 1, .Join = "n",
             .Server = "https://o"},
         R"({"type":"x","session":"a","code":"b","device":"c","secret":"d","token":"e","name":"f","tech":"g",)"
         R"("consent":true,"error":"h","expires":9,"sdp":{},"candidate":[],"ice":[{"urls":["i"]}],)"
         R"("info":{"hostname":"j","user":"k","os":"l","version":"m"},"proto":1,"join":"n","server":"https://o"})"
         "\n"},
        {"escapes quotes, backslashes and control characters",
         Msg{.Type = "error", .Error = std::string("a\"b\\c\nd\te\x01" "f\x7f", 12)},
         "{\"type\":\"error\",\"error\":\"a\\\"b\\\\c\\nd\\te\\u0001f\x7f\"}\n"},
        {"invalid UTF-8 becomes U+FFFD", Msg{.Type = "error", .Error = "x\xff" "y"},
         "{\"type\":\"error\",\"error\":\"x\xEF\xBF\xBDy\"}\n"},
    };
    for (const EncodeCase& c : cases) {
        EXPECT_EQ(encodeMsg(c.msg), c.want) << c.name;
    }
}

// ---- round trips -----------------------------------------------------------

TEST(DecodeMsg, RoundTripsEveryMessageType) {
    const std::vector<Msg> cases = {
        Msg{.Type = std::string(msgtype::Enroll), .Token = "tok", .Info = sampleInfo(), .Proto = ProtocolVersion},
        Msg{.Type = std::string(msgtype::HelloQuick), .Info = sampleInfo(), .Proto = ProtocolVersion},
        Msg{.Type = std::string(msgtype::HelloQuick)},
        Msg{.Type = std::string(msgtype::HelloDevice), .Device = "d", .Secret = "s", .Info = sampleInfo(), .Proto = 1},
        Msg{.Type = std::string(msgtype::SessionAccept), .Session = "s1"},
        Msg{.Type = std::string(msgtype::SessionReject), .Session = "s1", .Error = "Zu viele gleichzeitige Sitzungen."},
        Msg{.Type = std::string(msgtype::Answer), .Session = "s1", .SDP = R"({"type":"answer","sdp":"v=0\r\n"})"},
        Msg{.Type = std::string(msgtype::ICE),
            .Session = "s1",
            .Candidate = R"({"candidate":"candidate:1","sdpMid":"0","sdpMLineIndex":0,"usernameFragment":null})"},
        Msg{.Type = std::string(msgtype::SessionEnd), .Session = "s1", .Error = "Vom Kunden beendet"},
        Msg{.Type = std::string(msgtype::Enrolled), .Device = "d", .Secret = "s"},
        Msg{.Type = std::string(msgtype::HelloOK), .Device = "d", .Name = "Empfang", .Server = "https://neu.example"},
        Msg{.Type = std::string(msgtype::QuickCode), .Code = "482 913", .Expires = 1767225600},
        Msg{.Type = std::string(msgtype::ServerError), .Error = "unbekanntes Gerät"},
        Msg{.Type = std::string(msgtype::SessionRequest),
            .Session = "s9",
            .Tech = "Jörg",
            .Consent = true,
            .ICE = {ICEServer{.URLs = {"stun:a"}}, ICEServer{.URLs = {"turn:b"}, .Username = "u", .Credential = "c"}}},
        Msg{.Type = std::string(msgtype::Offer), .Session = "s9", .SDP = R"({"type":"offer","sdp":"v=0"})"},
        Msg{.Type = std::string(msgtype::Reboot), .Tech = "Jörg"},
        Msg{.Type = "x", .Expires = INT64_MIN, .Proto = INT32_MIN, .Join = "j"},
        Msg{.Type = "x", .Expires = INT64_MAX, .Proto = INT32_MAX},
        Msg{.Type = "x", .Error = std::string("nul\0byte and \x1f", 14)},
    };
    for (const Msg& msg : cases) {
        std::string wire = encodeMsg(msg);
        Result<Msg> back = decodeMsg(wire);
        ASSERT_TRUE(back) << wire << ": " << describe(back);
        EXPECT_EQ(*back, msg) << wire;
    }
}

// ---- rejections ------------------------------------------------------------

struct RejectCase {
    const char* name;
    std::string input;
    const char* mention;  // part of the error text, or "" for none in particular
};

TEST(DecodeMsg, RejectsWhatIsNotOneMessageObject) {
    const std::vector<RejectCase> cases = {
        {"empty input", "", ""},
        {"only white space", " \n ", ""},
        {"not JSON", "hello", ""},
        {"array", R"([{"type":"offer"}])", ""},
        {"string", R"("offer")", ""},
        {"null", "null", ""},
        {"trailing garbage", R"({"type":"offer"} x)", ""},
        {"two objects", R"({"type":"offer"}{"type":"offer"})", ""},
        {"byte order mark", "\xEF\xBB\xBF{\"type\":\"offer\"}", ""},
        {"invalid UTF-8 in a string", "{\"type\":\"o\xff\"}", ""},
        {"type is a number", R"({"type":5})", "\"type\""},
        {"session is an object", R"({"type":"offer","session":{}})", "\"session\""},
        {"consent is a string", R"({"type":"session-request","consent":"yes"})", "\"consent\""},
        {"consent is a number", R"({"type":"session-request","consent":1})", "\"consent\""},
        {"expires is fractional", R"({"type":"quick-code","expires":1.5})", "\"expires\""},
        {"expires in exponent form", R"({"type":"quick-code","expires":1e3})", "\"expires\""},
        {"expires is a string", R"({"type":"quick-code","expires":"123"})", "\"expires\""},
        {"expires beyond int64", R"({"type":"quick-code","expires":9223372036854775808})", "\"expires\""},
        {"expires below int64", R"({"type":"quick-code","expires":-9223372036854775809})", "\"expires\""},
        {"proto beyond int", R"({"type":"x","proto":2147483648})", "\"proto\""},
        {"proto is a boolean", R"({"type":"x","proto":true})", "\"proto\""},
        {"ice is an object", R"({"type":"session-request","ice":{}})", "\"ice\""},
        {"ice entry is a string", R"({"type":"session-request","ice":["stun:a"]})", "\"ice[0]\""},
        {"ice urls is a string", R"({"type":"session-request","ice":[{"urls":"x"}]})", "\"ice[0].urls\""},
        {"ice url is a number", R"({"type":"session-request","ice":[{"urls":["a"]},{"urls":["b",7]}]})",
         "\"ice[1].urls[1]\""},
        {"ice username is a number", R"({"type":"session-request","ice":[{"urls":[],"username":1}]})",
         "\"ice[0].username\""},
        {"info is a list", R"({"type":"hello-quick","info":[]})", "\"info\""},
        {"info field is a number", R"({"type":"hello-quick","info":{"hostname":1}})", "\"info.hostname\""},
        {"later duplicate has the wrong type", R"({"type":"offer","type":1})", "\"type\""},
        {"unterminated", R"({"type":"offer")", ""},
    };
    for (const RejectCase& c : cases) {
        Result<Msg> r = decodeMsg(c.input);
        ASSERT_FALSE(r) << c.name;
        EXPECT_TRUE(r.error().message().starts_with("ungültige Nachricht: ")) << c.name << ": " << r.error().message();
        EXPECT_NE(r.error().message().find(c.mention), std::string::npos) << c.name << ": " << r.error().message();
    }
}

// ---- accepted input --------------------------------------------------------

struct AcceptCase {
    const char* name;
    std::string input;
    Msg want;
};

TEST(DecodeMsg, AcceptsLenientButValidInput) {
    const std::vector<AcceptCase> cases = {
        {"surrounding white space", " \r\n\t{ \"type\" : \"hello-ok\" , \"name\":\"Empfang\" }\n\n",
         Msg{.Type = "hello-ok", .Name = "Empfang"}},
        {"unknown keys ignored", R"({"type":"hello-ok","color":"blau","nested":{"a":[1,2,{"b":null}]},"n":1.5})",
         Msg{.Type = "hello-ok"}},
        {"join decoded", R"({"type":"session-request","session":"s1","join":"tech-2"})",
         Msg{.Type = "session-request", .Session = "s1", .Join = "tech-2"}},
        {"null values keep zero values",
         R"({"type":"session-request","session":null,"consent":null,"expires":null,"sdp":null,)"
         R"("candidate":null,"ice":null,"info":null,"proto":null,"join":null})",
         Msg{.Type = "session-request"}},
        {"null inside lists and records",
         R"({"type":"session-request","ice":[null,{"urls":null,"username":null},{"urls":["a",null]}],)"
         R"("info":{"hostname":null,"user":"u"}})",
         Msg{.Type = "session-request",
             .ICE = {ICEServer{}, ICEServer{}, ICEServer{.URLs = {"a", ""}}},
             .Info = DeviceInfo{.User = "u"}}},
        {"empty info object is present", R"({"type":"hello-quick","info":{}})",
         Msg{.Type = "hello-quick", .Info = DeviceInfo{}}},
        {"missing type", R"({"session":"s1"})", Msg{.Session = "s1"}},
        {"empty object", "{}", Msg{}},
        {"last duplicate wins", R"({"type":"offer","session":"a","session":"b"})",
         Msg{.Type = "offer", .Session = "b"}},
        {"escaped key names", R"({"\u0074ype":"offer","s\u0064p":{"x":1}})",
         Msg{.Type = "offer", .SDP = R"({"x":1})"}},
        {"escapes in text decoded", R"({"type":"error","error":"Ger\u00e4t \"x\"\n"})",
         Msg{.Type = "error", .Error = "Gerät \"x\"\n"}},
        {"integral numbers", R"({"type":"quick-code","expires":-0,"proto":1})",
         Msg{.Type = "quick-code", .Proto = 1}},
        {"consent false", R"({"type":"session-request","consent":false})", Msg{.Type = "session-request"}},
        {"ice urls empty", R"({"type":"session-request","ice":[{"urls":[]}],"extra":[]})",
         Msg{.Type = "session-request", .ICE = {ICEServer{}}}},
    };
    for (const AcceptCase& c : cases) {
        Result<Msg> r = decodeMsg(c.input);
        ASSERT_TRUE(r) << c.name << ": " << describe(r);
        EXPECT_EQ(*r, c.want) << c.name;
    }
}

// ---- raw sdp and candidate -------------------------------------------------

struct RawCase {
    const char* name;
    std::string input;
    std::string sdp;
    std::string candidate;
};

TEST(DecodeMsg, KeepsRawValuesByteForByte) {
    const std::vector<RawCase> cases = {
        {"odd spacing and escapes",
         R"({"type":"offer","session":"s1","sdp":{ "type" : "offer", "sdp":"v=0\r\ns=\u00fc\"}{[" }})",
         R"({ "type" : "offer", "sdp":"v=0\r\ns=\u00fc\"}{[" })", ""},
        {"value followed by space and more keys",
         "{\"type\":\"ice\",\"candidate\" :\n [1, {\"a\":\"]\"}]  ,\"session\":\"s1\"}",
         "", "[1, {\"a\":\"]\"}]"},
        {"scalar values", R"({"type":"x","sdp":"text","candidate":-12.5e3})", R"("text")", "-12.5e3"},
        {"booleans and empty containers", R"({"type":"x","sdp":false,"candidate":{}})", "false", "{}"},
        {"last duplicate wins", R"({"type":"x","sdp":{"n":1},"candidate":[],"sdp":{"n":2}})", R"({"n":2})", "[]"},
        {"later null makes it absent", R"({"type":"x","sdp":{"n":1},"sdp":null})", "", ""},
        {"nested sdp keys are not top level", R"({"type":"x","info":null,"z":{"sdp":1,"candidate":2}})", "", ""},
        {"raw value at the very end", R"({"type":"x","candidate":true})", "", "true"},
    };
    for (const RawCase& c : cases) {
        Result<Msg> r = decodeMsg(c.input);
        ASSERT_TRUE(r) << c.name << ": " << describe(r);
        EXPECT_EQ(r->SDP, c.sdp) << c.name;
        EXPECT_EQ(r->Candidate, c.candidate) << c.name;

        // Passing the message on must carry the raw bytes unchanged.
        std::string again = encodeMsg(*r);
        if (!c.sdp.empty()) {
            EXPECT_NE(again.find("\"sdp\":" + c.sdp), std::string::npos) << c.name << ": " << again;
        }
        if (!c.candidate.empty()) {
            EXPECT_NE(again.find("\"candidate\":" + c.candidate), std::string::npos) << c.name << ": " << again;
        }
        Result<Msg> back = decodeMsg(again);
        ASSERT_TRUE(back) << c.name << ": " << describe(back);
        EXPECT_EQ(*back, *r) << c.name;
    }
}

TEST(DecodeMsg, HandlesDeeplyNestedRawValue) {
    const std::size_t depth = 100000;
    std::string nested = std::string(depth, '[') + std::string(depth, ']');
    std::string input = R"({"type":"offer","sdp":)" + nested + "}";
    Result<Msg> r = decodeMsg(input);
    ASSERT_TRUE(r) << describe(r);
    EXPECT_EQ(r->SDP, nested);
}

// ---- truncated input -------------------------------------------------------

TEST(DecodeMsg, RejectsEveryProperPrefix) {
    Msg full{.Type = "session-request",
             .Session = "s1",
             .Tech = "Jörg",
             .Consent = true,
             .Expires = -42,
             .SDP = R"({ "type" : "offer", "sdp":"v=0\r\n\u00fc" })",
             .ICE = {ICEServer{.URLs = {"turn:x"}, .Username = "u", .Credential = "p"}},
             .Info = sampleInfo(),
             .Proto = 1};
    std::string wire = encodeMsg(full);
    wire.pop_back();  // the line feed is white space; without it every shorter prefix is cut inside the object
    for (std::size_t n = 0; n < wire.size(); ++n) {
        EXPECT_FALSE(decodeMsg(std::string_view(wire).substr(0, n))) << "prefix of length " << n;
    }
    Result<Msg> r = decodeMsg(wire);
    ASSERT_TRUE(r) << describe(r);
    EXPECT_EQ(*r, full);
}

}  // namespace
}  // namespace orlo
