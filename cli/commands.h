// The commands of pcxfilter; each takes the arguments after its name and returns
// the exit status.
#pragma once

#include <span>

int ImportCommand(std::span<char* const> args);
int BatchCommand(std::span<char* const> args);
int RenderCommand(std::span<char* const> args);
int InfoCommand(std::span<char* const> args);
int VersionCommand(std::span<char* const> args);
