#include "system/Global.h"

#include "system/Startup.h"

namespace Global {

char CrLf[2] = {'\r', '\n'};

namespace {

void InitGlobal() {
  CrLf[0] = '\r';
  CrLf[1] = '\n';
}

const bool joined = (Startup::Join(Startup::Module::Global, InitGlobal), true);

}  // namespace
}  // namespace Global
