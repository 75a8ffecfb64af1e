// pcxfilter version [--filter PATH]
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "cli.h"
#include "commands.h"
#include "filter_module.h"
#include "metafile_records.h"
#include "results.h"

namespace {

// One block of a 16-bit version resource: its length, value length, key, value,
// and the blocks inside it, each aligned to 4 bytes from the resource's start.
struct VersionBlock {
  std::string key;
  std::span<const BYTE> value;
  std::span<const BYTE> children;
  size_t length;
};

size_t Align4(size_t n) {
  return (n + 3) & ~size_t{3};
}

std::optional<VersionBlock> ReadBlock(std::span<const BYTE> bytes) {
  if (bytes.size() < 4) return {};
  size_t length = LoadWord(bytes.data());
  size_t valueLength = LoadWord(bytes.data() + 2);
  if (length < 4 || length > bytes.size()) return {};
  std::span<const BYTE> block = bytes.first(length);
  const BYTE* keyEnd = static_cast<const BYTE*>(std::memchr(block.data() + 4, 0, length - 4));
  if (!keyEnd) return {};
  VersionBlock out;
  out.key.assign(reinterpret_cast<const char*>(block.data() + 4),
                 static_cast<size_t>(keyEnd - (block.data() + 4)));
  size_t valueStart = Align4(static_cast<size_t>(keyEnd - block.data()) + 1);
  if (valueStart + valueLength > length) return {};
  out.value = block.subspan(valueStart, valueLength);
  size_t childStart = std::min(Align4(valueStart + valueLength), length);
  out.children = block.subspan(childStart);
  out.length = Align4(length);
  return out;
}

template <typename Visit>
void ForEachChild(std::span<const BYTE> children, Visit&& visit) {
  while (std::optional<VersionBlock> child = ReadBlock(children)) {
    visit(*child);
    if (child->length >= children.size()) break;
    children = children.subspan(child->length);
  }
}

// The resource's texts are in code page 1252; the terminal wants UTF-8. Its upper
// half from 0xA0 is Latin-1; the few letters below that are shown as '?'.
std::string Utf8(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0xA0) {
      out += '?';
    } else {
      out += static_cast<char>(0xC0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::string Text(std::span<const BYTE> value) {
  std::string text(reinterpret_cast<const char*>(value.data()), value.size());
  return Utf8(text.substr(0, text.find('\0')));
}

std::string Version(DWORD ms, DWORD ls) {
  return std::to_string(ms >> 16) + "." + std::to_string(ms & 0xFFFF) + "." +
         std::to_string(ls >> 16) + "." + std::to_string(ls & 0xFFFF);
}

void PrintFixedInfo(std::span<const BYTE> value) {
  if (value.size() < 52 || LoadLong(value.data()) != 0xFEEF04BD) return;
  const BYTE* v = value.data();
  std::printf("file version: %s\n", Version(LoadLong(v + 8), LoadLong(v + 12)).c_str());
  std::printf("product version: %s\n", Version(LoadLong(v + 16), LoadLong(v + 20)).c_str());
  std::printf("file flags: 0x%X of mask 0x%X\n", LoadLong(v + 28), LoadLong(v + 24));
  std::printf("operating system: 0x%X\n", LoadLong(v + 32));
  std::printf("file type: %u, subtype %u\n", LoadLong(v + 36), LoadLong(v + 40));
}

void PrintChild(const VersionBlock& block) {
  if (block.key == "StringFileInfo") {
    ForEachChild(block.children, [](const VersionBlock& table) {
      std::printf("strings %s:\n", table.key.c_str());
      ForEachChild(table.children, [](const VersionBlock& entry) {
        std::printf("  %s: %s\n", entry.key.c_str(), Text(entry.value).c_str());
      });
    });
  } else if (block.key == "VarFileInfo") {
    ForEachChild(block.children, [](const VersionBlock& var) {
      for (size_t i = 0; i + 4 <= var.value.size(); i += 4)
        std::printf("%s: language 0x%04X, code page %u\n", var.key.c_str(),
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
      ReadBlock(std::span<const BYTE>(data, SizeofResource(instance, found)));
  if (root && root->key == "VS_VERSION_INFO") {
    PrintFixedInfo(root->value);
    ForEachChild(root->children, PrintChild);
  }
  FreeResource(loaded);
  return root.has_value();
}

void PrintDescription(const char* description) {
  std::printf("description:\n");
  for (const char* line = description; line && *line;) {
    const char* end = std::strchr(line, '\n');
    size_t n = end ? static_cast<size_t>(end - line) : std::strlen(line);
    std::printf("  %s\n", Utf8(std::string_view(line, n)).c_str());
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
    return ParsedExitStatus(outcome, kVersionHelp);
  if (!positionals.empty()) {
    PrintUsageError("version", "takes no arguments");
    return kExitUsage;
  }
  if (filterPath.empty()) filterPath = DefaultFilterPath();
  std::printf("pcxfilter %s\n", PCX_HOST_VERSION);
  FilterModule module;
  std::string error;
  if (!LoadFilter(filterPath, &module, &error)) {
    PrintLine(ErrorLine(filterPath, error));
    return kExitFailed;
  }
  std::printf("filter module: %s\n", filterPath.c_str());
  if (const MODULEDEFINITION* definition = Win16GetModuleDefinition(module.instance)) {
    std::printf("module name: %s\n", definition->moduleName ? definition->moduleName : "");
    PrintDescription(definition->description);
  }
  bool ok = PrintVersionResource(module.instance);
  if (!ok) PrintLine(ErrorLine(filterPath, "the module has no readable version resource"));
  FreeFilter(&module);
  return ok ? kExitOk : kExitFailed;
}
