// pcxfilter version [--filter PATH]
#include <cstdio>
#include <cstring>
#include <string>

#include "cli.h"
#include "commands.h"
#include "pcxhost.h"
#include "results.h"

namespace {

std::string Version(uint32_t ms, uint32_t ls) {
  return std::to_string(ms >> 16) + "." + std::to_string(ms & 0xFFFF) + "." +
         std::to_string(ls >> 16) + "." + std::to_string(ls & 0xFFFF);
}

void PrintFixedInfo(const pcx_fixed_version& v) {
  // A zero signature counts as no fixed block: nothing is printed here, and the caller still goes
  // on to the strings and translations.
  if (v.signature == 0) return;
  std::printf("    file version: %s\n", Version(v.file_version_ms, v.file_version_ls).c_str());
  std::printf("    product version: %s\n",
              Version(v.product_version_ms, v.product_version_ls).c_str());
  std::printf("    file flags: 0x%X of mask 0x%X\n", v.flags, v.flags_mask);
  std::printf("    operating system: 0x%X\n", v.os);
  std::printf("    file type: %u, subtype %u\n", v.type, v.subtype);
}

// False comes only from the first query, before anything is printed. The two loops below simply
// end at the first index that does not give PCX_OK.
bool PrintVersionResource(const pcx_filter* filter) {
  pcx_fixed_version fixed;
  if (pcx_filter_fixed_version(filter, &fixed) != PCX_OK) return false;
  std::printf("  version resource (the module's own numbering):\n");
  PrintFixedInfo(fixed);
  std::string shownTable;
  const char *table, *key, *value;
  for (size_t i = 0; pcx_filter_version_entry(filter, i, &table, &key, &value) == PCX_OK; ++i) {
    // A heading is printed whenever the table name differs from the previous entry's. The test for
    // i == 0 gives a first table with an empty name its heading too, since shownTable starts
    // empty.
    if (i == 0 || shownTable != table) std::printf("    strings %s:\n", table);
    shownTable = table;
    std::printf("      %s: %s\n", key, value);
  }
  unsigned language, codePage;
  for (size_t i = 0; pcx_filter_translation(filter, i, &language, &codePage) == PCX_OK; ++i)
    std::printf("    Translation: language 0x%04X, code page %u\n", language, codePage);
  return true;
}

void PrintDescription(const char* description) {
  std::printf("  description:\n");
  // "a\n\nb\n" prints three lines, the middle one blank; the final newline adds none, because the
  // loop then stands on the terminator.
  for (const char* line = description; *line;) {
    const char* end = std::strchr(line, '\n');
    size_t n = end ? static_cast<size_t>(end - line) : std::strlen(line);
    std::printf("    %.*s\n", static_cast<int>(n), line);
    line = end ? end + 1 : line + n;
  }
}

}  // namespace

int VersionCommand(std::span<char* const> argv) {
  std::string filterPath;
  std::vector<OptionSpec> optionTable = {
      {"filter", 0, true, [&](std::string_view v) -> std::string {
         filterPath = v;
         // The returned text is the error, empty for none. Refusing an empty path lets an empty
         // filterPath below mean that the option was not given.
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
  // Gets both version lines out before the module is opened, whatever happens there.
  std::fflush(stdout);
  pcx_filter* filter = nullptr;
  if (pcx_filter_open(filterPath.empty() ? nullptr : filterPath.c_str(), &filter) != PCX_OK) {
    PrintLine(LibraryLine());
    return kExitFailed;
  }
  const std::string path = pcx_filter_path(filter);
  std::printf("filter module: %s\n", path.c_str());
  std::printf("  module name: %s\n", pcx_filter_module_name(filter));
  PrintDescription(pcx_filter_description(filter));
  bool ok = PrintVersionResource(filter);
  // The message is fetched before the filter is closed, with no other library call since the
  // failure.
  if (!ok) PrintLine(ErrorLine(path, pcx_last_message()));
  pcx_filter_close(filter);
  return ok ? kExitOk : kExitFailed;
}
