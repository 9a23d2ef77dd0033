// The boot-time run inside the guest: which of four situations the machine
// is in, and the lists and cloud-init flow that belong to it.
#pragma once

#include "platform/error.h"

namespace brivel::app {

// Waits (at most 500 passes, one second apart) until Windows setup reports
// IMAGE_STATE_COMPLETE; meanwhile, on an official image's first boot,
// tries to set the host name early.
void WaitSysprep();

// PRE_Main and POST_Main exist as files and GSHELL_Main does not.
bool isStateOfficialImageFirstBootWithoutISO();

// Runs the situation's lists and cloud-init flow. Returns the identity
// error when the instance cannot be named; list, plugin and cloud-init
// failures are logged by their callees and never returned. A boot that
// finishes an earlier first start (its lists tagged, not all filed) tags
// the rest, files them before its later start and sets `filed`.
Error RunInMainMode(bool& filed);

// The entry point's boot-time branch: RunInMainMode, filing of the used
// lists, the wait for background tasks, the completion record and the
// reboot when a plugin asked for one. An exception out of the run is
// reported, the lists of a first start are tagged and filed all the same,
// nothing reboots, and its exit code (last_resort.h) is returned; else 0.
int RunBootBranch();

}  // namespace brivel::app
