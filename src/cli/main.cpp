// zarndvdripper-cli: the converter without a window.
#include "common/GlobalObject.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    zarn::TGlobalObject global;
    zarn::SetGlobalObject(&global);
    global.SetVersionText(zarn::TGlobalObject::ProgramVersionText());
    std::printf("%s%s\n", global.ProductName().c_str(), global.VersionText().c_str());
    zarn::SetGlobalObject(nullptr);
    return 0;
}
