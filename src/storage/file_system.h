#pragma once
// The file layer's seam to the operating system, so tests can inject faults.
// (Filled in by the storage work; App holds a reference to one.)

namespace qx {

class FileSystem {
 public:
  virtual ~FileSystem() = default;
};

// The real one.
FileSystem& SystemFileSystem();

}  // namespace qx
