// korvane-cmd: the batch interpreter. All of it lives in the command library.
#include "command/app.h"
#include "platform/smb.h"

int main(int argc, char** argv) {
#ifdef KORVANE_SMB
  dos::host::use_smb_drives();
#else
  dos::host::run_smb_side_if_needed(argv, dos::host::kSmbInterpreter);
#endif
  return cmd::run_program(argc, argv);
}
