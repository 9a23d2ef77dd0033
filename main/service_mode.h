// The service-host branch: the agent as the short-lived service "brivel"
// that launches the boot-time run and stops itself.
#pragma once

#include <chrono>

#include "platform/error.h"
#include "winservice/service.h"

namespace brivel::app {

// The agent's service configuration.
const winservice::Config& ServiceConfig();

// Starts the running executable with the argument "brivel" on the
// interactive desktop without waiting for it. Returns the start error.
Error StartBrivel();

// The whole branch: release the serial console, start the boot-time run,
// answer the service manager for `answer_for` (agent time), stop the
// service. Every failure is logged; nothing is returned.
void RunServiceBranch(std::chrono::milliseconds answer_for = std::chrono::seconds(5));

}  // namespace brivel::app
