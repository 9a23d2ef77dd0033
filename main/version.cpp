/*
 * Turns three build macros into constants that other files link to.
 */
#include "main/version.h"

namespace brivel::app {

const char* const Version = BRIVEL_VERSION;
const char* const GitHash = BRIVEL_GIT_HASH;
const char* const DevelopMode = BRIVEL_DEVELOP_MODE;

}  // namespace brivel::app
