// Digests of files computed on a few threads of their own, so that the
// thread that reads the files and prints their lines never waits for a
// digest, and the digests of different files are computed at once. Each
// file's bytes are copied into the task as they are read and hashed in
// their order by one worker; a bounded amount of bytes waits at a time.
#ifndef QUORV_TREE_DIGEST_POOL_H_
#define QUORV_TREE_DIGEST_POOL_H_

#include <cstddef>

#include "quorv/platform/digest.h"

struct DigestTask;

// Whether the pool has workers; without them (one processor, or a worker
// the system refused) the caller hashes on its own thread.
bool digest_pool_started(platform::DigestKind kind);

DigestTask* begin_digest_task();
void add_to_task(DigestTask* task, const unsigned char* data, size_t length);
// No more bytes: the digest is finished once the worker gets there.
void end_digest_task(DigestTask* task);
bool digest_task_done(DigestTask* task);
// Waits for the task's digest and writes it; the task is gone afterwards.
void take_task_digest(DigestTask* task, unsigned char* result);
// Drops a task whose digest is not wanted (a read failed).
void drop_digest_task(DigestTask* task);
// Waits until no worker has a block left, dropped tasks' too: the library
// a worker hashes with must not be torn down under it as the process ends.
void wait_for_digest_pool();

#endif  // QUORV_TREE_DIGEST_POOL_H_
