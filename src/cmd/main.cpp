// qxgen-cmd: the small command interpreter that the hide step runs when the
// environment names none. It is started as "qxgen-cmd /C attrib +h *.QE1",
// carries out that one command in the current folder and always ends with
// exit status 0.

#include <string>
#include <vector>

#include "storage/attrib.h"
#include "storage/file_system.h"

int main(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  qx::RunInterpreterCommand(qx::SystemFileSystem(), ".", qx::CommandWords(args));
  return 0;
}
