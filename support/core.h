// Heap blocks and fatal errors: the bottom layer of the support library.
#pragma once

#include <cstddef>

// Returns a new block of `size` bytes with undefined contents, owned by the
// caller until it is passed to FreeBlock. Fatal when the heap cannot supply it.
void* GetBlock(std::size_t size);

// Releases a block from GetBlock. The null address is accepted and ignored.
void FreeBlock(void* block);

// Writes out what standard output still holds, then writes "Error: ", the
// message formatted with the further arguments as by printf, and a line feed
// to standard error, and ends the process with exit status 1 through exit(),
// so that open streams are flushed. Never returns.
[[noreturn]] void Error(const char* message, ...) __attribute__((format(printf, 1, 2)));
