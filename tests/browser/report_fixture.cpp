// report_fixture FOLDER: writes the report's fixture there, FIXTURE.QUE and
// its answers in FIXTURE.db, through the program's own store.

#include <cstdio>
#include <exception>
#include <fstream>
#include <string>

#include "answers/open_store.h"
#include "support/answer_fixture.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: report_fixture FOLDER\n");
    return 2;
  }
  const std::string folder = argv[1];
  try {
    std::ofstream que(folder + "/FIXTURE.QUE", std::ios::binary | std::ios::trunc);
    que << qx::test::ReportFixtureFile();
    que.close();
    if (!que) throw std::runtime_error("cannot write " + folder + "/FIXTURE.QUE");
    std::remove((folder + "/FIXTURE.db").c_str());
    auto db = qx::answers::OpenDatabase(folder + "/FIXTURE.db");
    qx::test::KeepReportFixture(*db);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "report_fixture: %s\n", error.what());
    return 1;
  }
  return 0;
}
