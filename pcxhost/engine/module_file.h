// A check of a module's file before the loader maps it: a shared object cut short
// maps pages past the end of its file, and touching them in the loader (its
// relocations, its start-up code) ends the process with SIGBUS.
#pragma once

#include <string>

// True when the file at `path` is a shared object for this machine whose ELF
// header, program headers and every segment lie within the file; false with `error`
// saying what is wrong. A file that cannot be opened passes: the loader says why.
bool CheckSharedObject(const std::string& path, std::string* error);
