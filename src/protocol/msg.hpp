// The signalling record exchanged with the support server over the WebSocket
// connection: one JSON object per message, of a single record type whose
// `Type` says which fields matter.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace orlo {

// Protocol version this agent announces in its greetings and enrolment.
inline constexpr int ProtocolVersion = 1;

// Values of `Msg::Type`.
namespace msgtype {
// Sent by the agent.
inline constexpr std::string_view Enroll = "enroll";
inline constexpr std::string_view HelloQuick = "hello-quick";
inline constexpr std::string_view HelloDevice = "hello-device";
inline constexpr std::string_view SessionAccept = "session-accept";
inline constexpr std::string_view SessionReject = "session-reject";
inline constexpr std::string_view Answer = "answer";
// Sent by the server.
inline constexpr std::string_view Enrolled = "enrolled";
inline constexpr std::string_view HelloOK = "hello-ok";
inline constexpr std::string_view QuickCode = "quick-code";
// "error"; not called Error so that it never competes with orlo::Error.
inline constexpr std::string_view ServerError = "error";
inline constexpr std::string_view SessionRequest = "session-request";
inline constexpr std::string_view Offer = "offer";
inline constexpr std::string_view Reboot = "reboot";
// Both directions.
inline constexpr std::string_view ICE = "ice";
inline constexpr std::string_view SessionEnd = "session-end";
}  // namespace msgtype

// One ICE server for the peer connection.
struct ICEServer {
    std::vector<std::string> URLs;  // "urls", always written
    std::string Username;           // "username", omitted when empty
    std::string Credential;         // "credential", omitted when empty

    bool operator==(const ICEServer&) const = default;
};

// Description of the computer; all four keys are written whenever present.
struct DeviceInfo {
    std::string Hostname;  // "hostname"
    std::string User;      // "user"
    std::string OS;        // "os"
    std::string Version;   // "version"

    bool operator==(const DeviceInfo&) const = default;
};

// The signalling record. Fields are written in this order; every field but
// Type is left out when empty, false, zero or absent.
//
// Note: the member `Error` hides the type orlo::Error inside this struct;
// spell the type as orlo::Error wherever the two could meet.
struct Msg {
    std::string Type;     // "type"
    std::string Session;  // "session"
    std::string Code;     // "code"
    std::string Device;   // "device"
    std::string Secret;   // "secret"
    std::string Token;    // "token"
    std::string Name;     // "name"
    std::string Tech;     // "tech"
    bool Consent = false;  // "consent"
    std::string Error;     // "error"
    std::int64_t Expires = 0;  // "expires", Unix time in seconds
    // "sdp" and "candidate" hold a JSON value as raw text, carried unchanged
    // in both directions; empty means absent. What is set here must already
    // be valid JSON: it is written into the message as it stands.
    std::string SDP;
    std::string Candidate;
    std::vector<ICEServer> ICE;       // "ice"
    std::optional<DeviceInfo> Info;   // "info"
    int Proto = 0;                    // "proto"
    std::string Join;                 // "join"; the agent neither sets nor reads it
    std::string Server;               // "server"

    bool operator==(const Msg&) const = default;
};

// The message as one JSON object followed by a single line feed. Text that is
// not valid UTF-8 is written with U+FFFD in place of the bad bytes.
std::string encodeMsg(const Msg& msg);

// Parses one incoming message: exactly one JSON object, white space around it
// allowed. Unknown keys are ignored; a null value leaves its field at the zero
// value (as Go-style peers decode it); a value of the wrong JSON type, a
// fractional or out-of-range number, or anything that is not a single object
// rejects the whole message. With duplicate keys the last one counts.
Result<Msg> decodeMsg(std::string_view data);

}  // namespace orlo
