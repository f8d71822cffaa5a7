// The X11 headers the screen backend uses, included once in this order. Xlib defines `Status`
// and the input extension `Absolute` as macros, which would hide orvane::Status and
// screen::Absolute in every file that follows, so they are undone here; the X declarations
// made with them keep their meaning.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/scrnsaver.h>
#include <X11/keysym.h>

#undef Status
#undef Absolute
