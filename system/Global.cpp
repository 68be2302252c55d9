/*
 * Holds a two-byte line end without a NUL, rewritten at start-up.
 */
#include "system/Global.h"

namespace Global {

char CrLf[2] = {'\r', '\n'};

void InitGlobal() {
  CrLf[0] = '\r';
  CrLf[1] = '\n';
}

}  // namespace Global
