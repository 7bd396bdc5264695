#include <stdlib.h>

#include "bridge.h"

/* Written once before the first peer connection exists, read afterwards. */
static orlo_rtc_callbacks callbacks;

void orlo_rtc_set_callbacks(const orlo_rtc_callbacks* cb) { callbacks = *cb; }

void orlo_rtc_free(void* p) { free(p); }

void orlo_emit_pc_event(int64_t pc, int kind, const char* text, size_t len) {
    if (callbacks.pc_event) callbacks.pc_event(pc, kind, text, len);
}

void orlo_emit_pc_data_channel(int64_t pc, int64_t dc, const char* label, size_t len) {
    if (callbacks.pc_data_channel) callbacks.pc_data_channel(pc, dc, label, len);
}

void orlo_emit_dc_open(int64_t pc, int64_t dc) {
    if (callbacks.dc_open) callbacks.dc_open(pc, dc);
}

void orlo_emit_dc_message(int64_t pc, int64_t dc, const void* data, size_t len, int is_text) {
    if (callbacks.dc_message) callbacks.dc_message(pc, dc, data, len, is_text);
}

void orlo_emit_log(const char* text, size_t len) {
    if (callbacks.log) callbacks.log(text, len);
}
