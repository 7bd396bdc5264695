package main

import (
	"testing"
	"time"
)

func TestRepeatLimitBoundsEachKindPerWindow(t *testing.T) {
	now := time.Unix(1000, 0)
	r := newRepeatLimit(func() time.Time { return now })
	logged := 0
	for i := 0; i < 1000; i++ {
		if ok, _ := r.allow("short buffer"); ok {
			logged++
		}
	}
	if logged != repeatsAllowed {
		t.Fatalf("logged %d of 1000 repeats, want %d", logged, repeatsAllowed)
	}
	if ok, _ := r.allow("another kind"); !ok {
		t.Fatal("another kind was held back")
	}
	now = now.Add(repeatWindow + time.Second)
	ok, dropped := r.allow("short buffer")
	if !ok || dropped != 1000-repeatsAllowed {
		t.Fatalf("after the window: allowed %v, dropped %d, want true, %d", ok, dropped, 1000-repeatsAllowed)
	}
}
