// transfer.h: the data of a copy, from its sources into a new file.
//
// Destinations are written through the host-file layer's NewFile
// (platform/host_fs.h): unnamed, or under a hidden name, until they are
// whole and flushed to stable storage, then named in one step. pump() moves a
// source's bytes; Verifier reads a destination back for /V; copy_whole_file()
// is MOVE's copy across file systems.
//
// Raises: 61 no room; 57 a source that cannot be read; 25 a destination that
// cannot be written; 75 the folder refuses a new file; 76 the folder is gone;
// 19 a drive the run may not change.
#pragma once

#include <memory>
#include <string_view>

#include "platform/host_fs.h"

namespace cmd {

using dos::host::Handle;

// How a source is read: binary to its end, or text up to its first Ctrl-Z.
struct Source {
  Handle fd = -1;
  bool text = false;
  long long size = -1;  // a regular file's size when known: copied up to it
};

// Appends the source's data to `out` (from the source's position).
void pump(const Source& source, Handle out);

// Writes the one byte of Ctrl-Z that ends a text destination.
void write_end_of_text(Handle out);

// /V: compares what `out` holds, from offset 0, with the sources read again
// from their start in their modes, one source after the other.
class Verifier {
 public:
  explicit Verifier(Handle out);
  ~Verifier();
  Verifier(const Verifier&) = delete;
  Verifier& operator=(const Verifier&) = delete;
  void add(const Source& source);
  // True when everything matched, the closing Ctrl-Z too, and nothing follows.
  bool finish(bool text_end);

 private:
  bool expect(std::string_view want);
  Handle out_;
  std::unique_ptr<char[]> buf_;
  bool ok_ = true;
};

// The whole of one regular file, binary, onto `destination` through a
// NewFile, keeping the source's time of last change (MOVE across file
// systems). `replacing`: a file is at the destination.
void copy_whole_file(const dos::host::Place& source, const dos::host::Place& destination, bool replacing);

}  // namespace cmd
