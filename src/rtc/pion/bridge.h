/* Calls from Go into the callbacks registered by the host (bridge.c). */
#ifndef ORLO_RTC_BRIDGE_H
#define ORLO_RTC_BRIDGE_H

#define ORLO_RTC_TYPES_ONLY
#include "orlo_rtc.h"

void orlo_emit_pc_event(int64_t pc, int kind, const char* text, size_t len);
void orlo_emit_pc_data_channel(int64_t pc, int64_t dc, const char* label, size_t len);
void orlo_emit_dc_open(int64_t pc, int64_t dc);
void orlo_emit_dc_message(int64_t pc, int64_t dc, const void* data, size_t len, int is_text);
void orlo_emit_log(const char* text, size_t len);

#endif
