package main

/*
#include <stdlib.h>
#include "bridge.h"
*/
import "C"

import (
	"fmt"
	"time"
	"unsafe"

	"github.com/pion/logging"
)

var repeats = newRepeatLimit(time.Now)

// agentLog writes a line to the host's log; a kind repeated too often in a
// minute is left out and counted.
func agentLog(kind, text string) {
	ok, dropped := repeats.allow(kind)
	if !ok {
		return
	}
	if dropped > 0 {
		text = fmt.Sprintf("%s (%d gleiche Meldungen ausgelassen)", text, dropped)
	}
	cs := C.CString(text)
	C.orlo_emit_log(cs, C.size_t(len(text)))
	C.free(unsafe.Pointer(cs))
}

// agentLoggers gives pion loggers that write its errors to the host's log
// (pion's own default writes them to standard output, which nobody reads);
// like that default, they drop the other levels: warnings come with every
// ordinary close.
type agentLoggers struct{}

func (agentLoggers) NewLogger(scope string) logging.LeveledLogger { return pionLogger{scope} }

type pionLogger struct{ scope string }

func (l pionLogger) logf(format string, args ...interface{}) {
	agentLog(l.scope+format, fmt.Sprintf("WebRTC (%s): %s", l.scope, fmt.Sprintf(format, args...)))
}

func (pionLogger) Trace(string)                        {}
func (pionLogger) Tracef(string, ...interface{})       {}
func (pionLogger) Debug(string)                        {}
func (pionLogger) Debugf(string, ...interface{})       {}
func (pionLogger) Info(string)                         {}
func (pionLogger) Infof(string, ...interface{})        {}
func (pionLogger) Warn(string)                         {}
func (pionLogger) Warnf(string, ...interface{})        {}
func (l pionLogger) Error(msg string)                  { l.logf("%s", msg) }
func (l pionLogger) Errorf(f string, a ...interface{}) { l.logf(f, a...) }
