/* C interface of the WebRTC shim (Go, pion/webrtc v3, built as a static
 * archive). Only src/rtc/peer_connection.cpp includes it.
 *
 * Objects are named by integer ids (> 0), never by pointers, so a late call
 * with a stale id fails cleanly instead of touching freed memory. Texts
 * passed in are copied before the call returns. Texts returned (and *err
 * messages) are malloc'ed by the shim and released with orlo_rtc_free.
 *
 * Events arrive on threads owned by the Go runtime through the callbacks
 * registered with orlo_rtc_set_callbacks; their pointer arguments are valid
 * only during the call. Messages of one data channel are delivered one at a
 * time and in order; its open event always comes before its first message.
 */
#ifndef ORLO_RTC_H
#define ORLO_RTC_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Return codes of the calls that return int. */
#define ORLO_RTC_OK 0
#define ORLO_RTC_FAILED -1  /* *err holds the reason */
#define ORLO_RTC_CLOSED -2  /* the id is unknown: closed or never created */

/* kind of orlo_rtc_callbacks.pc_event */
#define ORLO_RTC_EVENT_CANDIDATE 1      /* text: candidate-init JSON */
#define ORLO_RTC_EVENT_GATHERING_DONE 2 /* text: empty */
#define ORLO_RTC_EVENT_STATE 3          /* text: "new", "connecting", "connected", "disconnected", "failed", "closed" */

/* orlo_rtc_dc_ready_state */
#define ORLO_RTC_DC_CONNECTING 1
#define ORLO_RTC_DC_OPEN 2
#define ORLO_RTC_DC_CLOSING 3
#define ORLO_RTC_DC_CLOSED 4

typedef struct orlo_rtc_callbacks {
    void (*pc_event)(int64_t pc, int kind, const char* text, size_t len);
    /* A channel opened by the remote peer. dc stays valid until the peer
     * connection is closed. Its open and message events start only after
     * this call returns, so handlers installed here miss nothing. */
    void (*pc_data_channel)(int64_t pc, int64_t dc, const char* label, size_t len);
    void (*dc_open)(int64_t pc, int64_t dc);
    void (*dc_message)(int64_t pc, int64_t dc, const void* data, size_t len, int is_text);
    /* A line for the host's log: pion's errors, datagrams lost. */
    void (*log)(const char* text, size_t len);
} orlo_rtc_callbacks;

typedef struct orlo_rtc_ice_server {
    const char* const* urls;
    size_t url_count;
    const char* username;   /* may be NULL */
    const char* credential; /* a password; may be NULL */
} orlo_rtc_ice_server;

typedef struct orlo_rtc_config {
    const orlo_rtc_ice_server* servers;
    size_t server_count;
    /* Tests only: host candidates on loopback, UDP4 only, no mDNS. */
    int loopback_only;
} orlo_rtc_config;

#ifndef ORLO_RTC_TYPES_ONLY

/* Once, before the first orlo_rtc_pc_create. */
void orlo_rtc_set_callbacks(const orlo_rtc_callbacks* callbacks);

/* A new peer connection, or 0 with *err set. */
int64_t orlo_rtc_pc_create(const orlo_rtc_config* config, char** err);

/* Descriptions are JSON objects {"type": ..., "sdp": ...}. */
int orlo_rtc_pc_set_remote_description(int64_t pc, const char* json, char** err);
int orlo_rtc_pc_set_local_description(int64_t pc, const char* json, char** err);
int orlo_rtc_pc_create_answer(int64_t pc, char** json, char** err);
/* Used by tests and the test console; the agent only answers. */
int orlo_rtc_pc_create_offer(int64_t pc, char** json, char** err);
/* *json is NULL when no local description is set. */
int orlo_rtc_pc_local_description(int64_t pc, char** json);
/* json: a candidate-init object. */
int orlo_rtc_pc_add_ice_candidate(int64_t pc, const char* json, char** err);
/* Used by tests and the test console: an ordered, reliable channel; *dc is
 * its id. Its events start at once, so install handlers right away. */
int orlo_rtc_pc_create_data_channel(int64_t pc, const char* label, int64_t* dc, char** err);
/* Stops events and forgets pc and its channels; closes the connection
 * before returning, or in the background when wait is 0 (for callers that
 * are inside an event). Events already running may still finish. */
void orlo_rtc_pc_close(int64_t pc, int wait);

int orlo_rtc_dc_send(int64_t dc, const void* data, size_t len, int is_text, char** err);
/* ORLO_RTC_DC_*; ORLO_RTC_DC_CLOSED for an unknown id. */
int orlo_rtc_dc_ready_state(int64_t dc);
uint64_t orlo_rtc_dc_buffered_amount(int64_t dc);
void orlo_rtc_dc_close(int64_t dc);

void orlo_rtc_free(void* p);

#endif /* ORLO_RTC_TYPES_ONLY */

#ifdef __cplusplus
}
#endif

#endif /* ORLO_RTC_H */
