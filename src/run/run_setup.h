// Everything between the command line and the report: checks, roots,
// sector sizes, header, buffers, settings echo and the timed walk.
#ifndef QUORV_RUN_RUN_SETUP_H_
#define QUORV_RUN_RUN_SETUP_H_

#include <cstddef>
#include <cstdint>

// Runs the whole job after the command line has been read; returns the exit
// status.
int run_quorv();

// Stores the sector size of a tree's storage, or reports that it is unknown
// and leaves `bytesPerSector` as it was.
void query_sector_size(const char* drive, const char* root,
                       uint32_t* bytesPerSector);

void* alloc_or_fail(size_t size);
void release(void* block);

// The first address above `blockStart` that is a whole multiple of
// `alignment`; an aligned start moves up by one whole unit.
unsigned char* aligned_area(void* blockStart, uint32_t alignment);

#endif  // QUORV_RUN_RUN_SETUP_H_
