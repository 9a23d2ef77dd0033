/*
 * Leaves password authentication as it is and reports plain success.
 */
#include "plugin/boot/plugin_main_set_pwd_auth.h"

namespace brivel::plugin {

Error Plugin_Main_SetPwdAuth::Execute() { return {}; }

}  // namespace brivel::plugin
