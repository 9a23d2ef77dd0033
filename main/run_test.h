// The test mode: with DevelopMode "test", ISO mode runs the list file
// test_config after the first IsoInit run.
#pragma once

namespace brivel::app {

void RunTest();

}  // namespace brivel::app
