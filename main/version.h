// Values supplied by the build.
#pragma once

namespace brivel::app {

extern const char* const Version;
extern const char* const GitHash;
// "release" by default; "test" enables the test list of RunTest.
extern const char* const DevelopMode;

}  // namespace brivel::app
