// pcxfilter version [--filter PATH]
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "cli.h"
#include "commands.h"
#include "metafile_records.h"
#include "results.h"
#include "version_resource.h"

namespace {

std::string Version(DWORD ms, DWORD ls) {
  return std::to_string(ms >> 16) + "." + std::to_string(ms & 0xFFFF) + "." +
         std::to_string(ls >> 16) + "." + std::to_string(ls & 0xFFFF);
}

void PrintFixedInfo(std::span<const BYTE> value) {
  if (value.size() < 52 || LoadLong(value.data()) != 0xFEEF04BD) return;
  const BYTE* v = value.data();
  std::printf("    file version: %s\n", Version(LoadLong(v + 8), LoadLong(v + 12)).c_str());
  std::printf("    product version: %s\n", Version(LoadLong(v + 16), LoadLong(v + 20)).c_str());
  std::printf("    file flags: 0x%X of mask 0x%X\n", LoadLong(v + 28), LoadLong(v + 24));
  std::printf("    operating system: 0x%X\n", LoadLong(v + 32));
  std::printf("    file type: %u, subtype %u\n", LoadLong(v + 36), LoadLong(v + 40));
}

void PrintChild(const VersionBlock& block) {
  if (block.key == "StringFileInfo") {
    ForEachVersionChild(block.children, [](const VersionBlock& table) {
      std::printf("    strings %s:\n", table.key.c_str());
      ForEachVersionChild(table.children, [](const VersionBlock& entry) {
        std::printf("      %s: %s\n", entry.key.c_str(), VersionText(entry.value).c_str());
      });
    });
  } else if (block.key == "VarFileInfo") {
    ForEachVersionChild(block.children, [](const VersionBlock& var) {
      for (size_t i = 0; i + 4 <= var.value.size(); i += 4)
        std::printf("    %s: language 0x%04X, code page %u\n", var.key.c_str(),
                    LoadWord(var.value.data() + i), LoadWord(var.value.data() + i + 2));
    });
  }
}

bool PrintVersionResource(HINSTANCE instance) {
  HRSRC found = FindResource(instance, MAKEINTRESOURCE(1), MAKEINTRESOURCE(RT_VERSION));
  HGLOBAL loaded = found ? LoadResource(instance, found) : 0;
  const BYTE* data = loaded ? static_cast<const BYTE*>(LockResource(loaded)) : nullptr;
  if (!data) return false;
  std::optional<VersionBlock> root =
      ReadVersionBlock(std::span<const BYTE>(data, SizeofResource(instance, found)));
  if (root && root->key == "VS_VERSION_INFO") {
    std::printf("  version resource (the module's own numbering):\n");
    PrintFixedInfo(root->value);
    ForEachVersionChild(root->children, PrintChild);
  }
  FreeResource(loaded);
  return root.has_value();
}

void PrintDescription(const char* description) {
  std::printf("  description:\n");
  for (const char* line = description; line && *line;) {
    const char* end = std::strchr(line, '\n');
    size_t n = end ? static_cast<size_t>(end - line) : std::strlen(line);
    std::printf("    %s\n", Cp1252ToUtf8(std::string_view(line, n)).c_str());
    line = end ? end + 1 : line + n;
  }
}

}  // namespace

int VersionCommand(std::span<char* const> argv) {
  std::string filterPath;
  std::vector<OptionSpec> optionTable = {
      {"filter", 0, true, [&](std::string_view v) -> std::string {
         filterPath = v;
         return v.empty() ? "needs a path" : "";
       }}};
  std::vector<std::string> positionals;
  if (ParseOutcome outcome = ParseOptions("version", argv, optionTable, &positionals);
      outcome != ParseOutcome::Ok)
    return ParsedExitStatus(outcome, "version");
  if (!positionals.empty()) {
    PrintUsageError("version", "takes no arguments");
    return kExitUsage;
  }
  std::printf("pcxfilter %s\n", PCX_PROGRAM_VERSION);
  std::printf("host library: libpcxhost %s\n", pcx_version());
  std::fflush(stdout);
  // The module's path and its load through the library; its resources through the
  // platform, which the filter protocol is written against.
  pcx_filter* filter = nullptr;
  if (pcx_filter_open(filterPath.empty() ? nullptr : filterPath.c_str(), &filter) != PCX_OK) {
    PrintLine(LibraryLine());
    return kExitFailed;
  }
  const std::string path = pcx_filter_path(filter);
  HINSTANCE instance = LoadLibrary(path.c_str());
  std::printf("filter module: %s\n", path.c_str());
  const MODULEDEFINITION* definition =
      instance >= 32 ? Win16GetModuleDefinition(instance) : nullptr;
  if (definition) {
    std::printf("  module name: %s\n", definition->moduleName ? definition->moduleName : "");
    PrintDescription(definition->description);
  }
  bool ok = instance >= 32 && PrintVersionResource(instance);
  if (!ok) PrintLine(ErrorLine(path, "the module has no readable version resource"));
  if (instance >= 32) FreeLibrary(instance);
  pcx_filter_close(filter);
  return ok ? kExitOk : kExitFailed;
}
