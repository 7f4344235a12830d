#pragma once
// The desktop through the desktop portal's Screenshot interface, the one way a Wayland session
// lets a program see the screen. The portal writes a PNG file and answers with its URI; the
// picture is read from it and the file deleted, so that the program leaves nothing behind.
//
// The portal may first ask the user (GNOME does, once, with a modal dialog). Some portals never
// answer when nobody does, so the wait for the answer is bounded here.

#include <chrono>
#include <string>

#include "stage/core/backend.h"

namespace stage {

struct PortalOutcome {
  bool ok = false;
  DesktopPicture picture;  // the whole screen as the portal photographed it, when ok
  std::string why;         // otherwise one line saying why not, for the user
};

// Asks the portal on the session bus for a screenshot without interaction and waits at most
// `answer_wait` for its answer. Call from one thread at a time; it runs a main context of its
// own and leaves the thread's default one alone.
PortalOutcome PortalScreenshot(std::chrono::milliseconds answer_wait);

// Reads a PNG file into 0x00RRGGBB pixels. False, with `why` saying so, when the file is not a
// picture this can read.
bool ReadPng(const std::string& path, DesktopPicture& picture, std::string& why);

}  // namespace stage
