// claim.h: the claim on the request in hand, held for the whole of its cycle.
//
// Any number of korvane may serve one request folder. Each carries out a
// request only while it holds the request's claim: an exclusive lock that the
// kernel keeps on the very open file the request is read with, shared by
// every descriptor of that open: one kept here (so that the request's file
// number can be closed before its deletion while the claim holds across it),
// and the one every interpreter of the run keeps until it ends (process.h,
// run_command_line's `held`). No other process can take the claim while one
// of them lives, and the kernel drops it when the last goes, a holder killed
// outright included. So a request is carried out by one instance at a time,
// and never beside an interpreter whose korvane was killed.
//
// The request's batch is the claimer's too: hold_batch() keeps the batch open
// for reading until release_claim(), so that another instance, which would have to write
// that batch for a request written anew under the same name meanwhile, finds
// it held by another program (70) and passes over that request until this
// cycle is over.
//
// Calling sequence, one request at a time:
//   open_file(RequestPath, n, kReadDenyWrite);
//   if (!claim_request(n, RequestPath)) { close_file(n); pass it over }
//   open_file(BatchPath, m, kWriteExclusive); hold_batch(m);
//   ... run_command_line(BatchPath, hooks, claim_handle()) ...
//   close_file(n); delete_claimed(RequestPath); release_claim();
//
// claim_request() is false, with nothing held, when another process holds
// the claim, or when the request was removed or its name given to another
// file since it was opened (carried out by another instance meanwhile, or
// written anew: the new one is taken in its turn). Where the file system
// keeps no such locks it is true with no claim held, and a lone instance
// works as ever. On a drive reached through a file server (remote.h) the
// server's share mode of the request's deny-write open is the claim: it is
// true there with no lock of ours, and claim_handle() is -1. It raises 52 for a number that is not open and 67 without a
// descriptor to spare; hold_batch() the same. delete_claimed() deletes the
// request only while its name still leads to the file claimed (53 when it
// does not: a request written anew under the name is not ours to delete),
// raising as delete_files() otherwise. release_claim() never raises.
#pragma once

#include <string_view>

#include "platform/host_fs.h"

namespace dos {

bool claim_request(int number, std::string_view name);
void hold_batch(int number);
// Our descriptor of the claimed request, for the run to keep; -1 when none.
host::Handle claim_handle();
void delete_claimed(std::string_view name);
void release_claim();

}  // namespace dos
