#include "storage/file_system.h"

namespace qx {

FileSystem& SystemFileSystem() {
  static FileSystem fs;
  return fs;
}

}  // namespace qx
