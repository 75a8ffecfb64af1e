// pcxfilter info [--json] [options] INPUT...
#include <winhost.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cli.h"
#include "commands.h"
#include "input.h"
#include "json.h"
#include "metafile_records.h"
#include "results.h"
#include "session.h"

namespace {

struct MetaSummary {
  size_t bytes = 0;
  size_t records = 0;
  std::vector<int> paletteEntries;            // per palette created
  std::vector<std::pair<int, int>> bandRuns;  // rows, count of successive bands
  size_t bands = 0;
  std::set<int> bitDepths;
  std::set<std::string> colourUses;
  std::set<std::string> rasterOps;
  bool inversion = false;
};

std::string RopName(DWORD rop) {
  switch (rop) {
    case SRCCOPY:
      return "SRCCOPY";
    case SRCAND:
      return "SRCAND";
    case SRCPAINT:
      return "SRCPAINT";
    case SRCINVERT:
      return "SRCINVERT";
    case NOTSRCCOPY:
      return "NOTSRCCOPY";
    default: {
      char hex[16];
      std::snprintf(hex, sizeof hex, "0x%08X", rop);
      return hex;
    }
  }
}

void AddBand(MetaSummary* s, const DibRecord& dib) {
  int rows = std::abs(dib.destHeight);
  if (!s->bandRuns.empty() && s->bandRuns.back().first == rows)
    ++s->bandRuns.back().second;
  else
    s->bandRuns.emplace_back(rows, 1);
  ++s->bands;
  s->bitDepths.insert(dib.info.biBitCount);
  s->colourUses.insert(dib.usage == DIB_PAL_COLORS ? "DIB_PAL_COLORS" : "DIB_RGB_COLORS");
  s->rasterOps.insert(RopName(dib.rop));
}

MetaSummary Summarize(std::span<const BYTE> bytes) {
  MetaSummary s;
  s.bytes = bytes.size();
  std::optional<MetaFileView> view = ViewMetaFile(bytes);
  if (!view) return s;
  ForEachRecord(*view, [&s](const MetaRecord& r) {
    ++s.records;
    if (r.function == META_CREATEPALETTE) s.paletteEntries.push_back(r.Param(1));
    if (r.function == META_PATBLT && r.LongParam(0) == DSTINVERT) s.inversion = true;
    if (r.function == META_STRETCHDIB)
      if (std::optional<DibRecord> dib = ParseStretchDib(r)) AddBand(&s, *dib);
  });
  return s;
}

MetaSummary SummarizeMetaFile(HMETAFILE metafile) {
  MetaSummary s = Summarize({Win16GetMetaFileData(metafile), Win16GetMetaFileSize(metafile)});
  DeleteMetaFile(metafile);
  return s;
}

std::string Hex(const BYTE* rgb) {
  char text[8];
  std::snprintf(text, sizeof text, "%02x%02x%02x", rgb[0], rgb[1], rgb[2]);
  return text;
}

// The fields of one report: a label for text, a key for JSON, the value as JSON.
struct Field {
  std::string label;
  std::string key;
  std::string json;
  std::string text;
};

std::vector<Field> HeaderFields(const PCXHeader& h, const std::optional<BYTE>& marker) {
  std::string palette, paletteJson = "[";
  for (int i = 0; i < 16; ++i) {
    palette += (i ? " " : "") + Hex(h.palette16 + 3 * i);
    paletteJson += (i ? "," : "") + JsonString(Hex(h.palette16 + 3 * i));
  }
  paletteJson += "]";
  auto n = [](long v) { return std::to_string(v); };
  WORD hScreen = LoadWord(h.filler), vScreen = LoadWord(h.filler + 2);
  std::vector<Field> fields = {
      {"manufacturer", "manufacturer", n(h.manufacturer), n(h.manufacturer)},
      {"version", "version", n(h.version), n(h.version)},
      {"encoding", "encoding", n(h.encoding), n(h.encoding)},
      {"bits per plane", "planeBits", n(h.planeBits), n(h.planeBits)},
      {"window", "window",
       "[" + n(h.xMin) + "," + n(h.yMin) + "," + n(h.xMax) + "," + n(h.yMax) + "]",
       n(h.xMin) + " " + n(h.yMin) + " " + n(h.xMax) + " " + n(h.yMax)},
      {"resolution", "dpi", "[" + n(h.hDpi) + "," + n(h.vDpi) + "]", n(h.hDpi) + " x " + n(h.vDpi)},
      {"palette16", "palette16", paletteJson, palette},
      {"reserved", "reserved", n(h.reserved), n(h.reserved)},
      {"planes", "planes", n(h.planes), n(h.planes)},
      {"bytes per line", "bytesPerLine", n(h.bytesPerLine), n(h.bytesPerLine)},
      {"palette info", "paletteInfo", n(h.paletteInfo), n(h.paletteInfo)},
      {"screen size", "screenSize", "[" + n(hScreen) + "," + n(vScreen) + "]",
       n(hScreen) + " x " + n(vScreen)},
      {"end palette marker", "endPaletteMarker", marker ? n(*marker) : "null",
       marker ? n(*marker) : "none (file shorter than 897 bytes)"},
  };
  return fields;
}

std::string JoinText(const std::set<std::string>& items) {
  std::string out;
  for (const std::string& item : items) out += (out.empty() ? "" : ", ") + item;
  return out.empty() ? "none" : out;
}

std::string JoinJson(const std::set<std::string>& items) {
  std::string out = "[";
  for (const std::string& item : items) out += (out.size() > 1 ? "," : "") + JsonString(item);
  return out + "]";
}

std::vector<Field> MetaFields(const MetaSummary& s) {
  auto n = [](size_t v) { return std::to_string(v); };
  std::string palettes, palettesJson = "[";
  for (int entries : s.paletteEntries) {
    palettes += (palettes.empty() ? "" : ", ") + n(entries) + " entries";
    palettesJson += (palettesJson.size() > 1 ? "," : "") + n(entries);
  }
  std::string runs, runsJson = "[";
  for (auto [rows, count] : s.bandRuns) {
    runs += (runs.empty() ? "" : ", ") + n(count) + " of " + n(rows) + " rows";
    runsJson += std::string(runsJson.size() > 1 ? "," : "") + "{\"rows\":" + n(rows) +
                ",\"count\":" + n(count) + "}";
  }
  std::set<std::string> depths;
  for (int d : s.bitDepths) depths.insert(n(d));
  std::string depthsJson = "[";
  for (int d : s.bitDepths) depthsJson += (depthsJson.size() > 1 ? "," : "") + n(d);
  return {
      {"bytes", "bytes", n(s.bytes), n(s.bytes)},
      {"records", "records", n(s.records), n(s.records)},
      {"palette", "paletteEntries", palettesJson + "]", palettes.empty() ? "none" : palettes},
      {"bands", "bands", n(s.bands), n(s.bands) + (runs.empty() ? "" : ": " + runs)},
      {"band heights", "bandHeights", runsJson + "]", runs.empty() ? "none" : runs},
      {"bit depth", "bitDepth", depthsJson + "]", JoinText(depths)},
      {"colour use", "colorUse", JoinJson(s.colourUses), JoinText(s.colourUses)},
      {"raster operation", "rasterOp", JoinJson(s.rasterOps), JoinText(s.rasterOps)},
      {"inversion", "inversion", s.inversion ? "true" : "false", s.inversion ? "yes" : "no"},
  };
}

// Where the picture's colours come from, as the filter chooses it from the header.
std::string ColourSource(const PCXHeader& h, std::optional<BYTE> marker, int screenDepth) {
  int planes = h.planes == 2 ? 1 : h.planes;
  int bits = planes * h.planeBits;
  bool twoOrFive = h.version == 2 || h.version == 5;
  if (twoOrFive && bits == 24)
    return screenDepth <= 8 ? "24-bit colour, reduced to a palette" : "24-bit colour";
  if (h.version == 3 || (twoOrFive && bits == 1)) return "fixed colour table";
  if (h.version == 5 && bits > 4 && marker == 12) return "256-colour palette at the end";
  if (h.planeBits == 1 && planes == 3) return "fixed 8 colours";
  return "header palette";
}

struct Report {
  std::string input;
  std::vector<Field> header;  // empty when the file has no full header
  std::string colourSource;
  int code = 0;
  bool imported = false;
  PictInfo pict{};
  std::vector<Field> metafile;
};

void PrintText(const Report& r) {
  std::printf("%s\n  header:\n", r.input.c_str());
  if (r.header.empty()) std::printf("    none: the file is shorter than 128 bytes\n");
  for (const Field& f : r.header) std::printf("    %-19s %s\n", f.label.c_str(), f.text.c_str());
  std::printf("  filter:\n    %-19s %d (%s)\n", "result", r.code, ResultMeaning(r.code).c_str());
  if (!r.imported) return;
  std::printf("    %-19s %d x %d\n", "size", r.pict.bounds.right - r.pict.bounds.left,
              r.pict.bounds.bottom - r.pict.bounds.top);
  std::printf("    %-19s %u\n", "units per inch", r.pict.unitsPerInch);
  if (!r.colourSource.empty())
    std::printf("    %-19s %s\n", "colour source", r.colourSource.c_str());
  std::printf("  metafile:\n");
  for (const Field& f : r.metafile) std::printf("    %-19s %s\n", f.label.c_str(), f.text.c_str());
}

std::string JsonObject(const std::vector<Field>& fields) {
  std::string out = "{";
  for (const Field& f : fields)
    out += (out.size() > 1 ? "," : "") + JsonString(f.key) + ":" + f.json;
  return out + "}";
}

// The members of a report's JSON object after the input's name.
std::string JsonMembers(const Report& r) {
  std::string out = "\"header\":" + (r.header.empty() ? "null" : JsonObject(r.header)) +
                    ",\"result\":" + std::to_string(r.code) +
                    ",\"meaning\":" + JsonString(ResultMeaning(r.code));
  if (r.imported) {
    out += ",\"width\":" + std::to_string(r.pict.bounds.right - r.pict.bounds.left) +
           ",\"height\":" + std::to_string(r.pict.bounds.bottom - r.pict.bounds.top) +
           ",\"unitsPerInch\":" + std::to_string(r.pict.unitsPerInch) +
           (r.colourSource.empty() ? "" : ",\"colorSource\":" + JsonString(r.colourSource)) +
           ",\"metafile\":" + JsonObject(r.metafile);
  }
  return out;
}

void PrintJson(const Report& r) {
  std::printf("{\"input\":%s,%s}\n", JsonString(r.input).c_str(), JsonMembers(r).c_str());
}

void ReadReportHeader(const InputSource& input, int screenDepth, Report* report) {
  std::optional<BYTE> marker;
  if (input.size() >= 128 + 769) marker = input.Read(input.size() - 769, 1).at(0);
  if (std::optional<PCXHeader> header = ReadHeader(input)) {
    report->header = HeaderFields(*header, marker);
    report->colourSource = ColourSource(*header, marker, screenDepth);
  }
}

// The filter's report on one picture, a whole input or a page. False when there
// is no picture; `messages` holds the line when the host refused the picture
// before the filter saw it.
bool Examine(const Session& session, const RunOptions& options, const InputSource& input,
             Report* report, std::vector<std::string>* messages) {
  report->input = input.name();
  ReadReportHeader(input, options.filter.screenDepth, report);
  Imported imported;
  report->imported = ImportInput(session, options, input, &imported, messages);
  report->code = imported.code;
  report->pict = imported.pict;
  if (report->imported) report->metafile = MetaFields(SummarizeMetaFile(imported.pict.hMetaFile));
  return report->imported;
}

bool Refused(const Report& report, const std::vector<std::string>& messages) {
  return !messages.empty() && report.code == 0;
}

bool ShowPicture(const Session& session, const RunOptions& options, const InputSource& input,
                 bool json) {
  Report report;
  std::vector<std::string> messages;
  bool ok = Examine(session, options, input, &report, &messages);
  if (Refused(report, messages)) {
    for (const std::string& line : messages) PrintLine(line);
    return false;
  }
  json ? PrintJson(report) : PrintText(report);
  return ok;
}

// A failure line without its "pcxfilter: SUBJECT: ", for a JSON member.
std::string Reason(const std::string& line, const std::string& subject) {
  std::string prefix = ErrorLine(subject, "");
  return line.starts_with(prefix) ? line.substr(prefix.size()) : line;
}

void PrintPageList(const InputSource& input, const DcxTable& table) {
  std::printf("%s\n  DCX file of %zu page%s:\n", input.name().c_str(), table.pages.size(),
              table.pages.size() == 1 ? "" : "s");
  for (size_t i = 0; i < table.pages.size(); ++i) {
    const DcxPage& page = table.pages[i];
    std::string label = "page " + std::to_string(i + 1);
    std::string where = "offset " + std::to_string(page.offset);
    where += page.error.empty() ? ", " + std::to_string(page.size) + " bytes" : ": " + page.error;
    std::printf("    %-19s %s\n", label.c_str(), where.c_str());
  }
}

// A DCX input: the list of its pages, then each page's report. In JSON one object
// for the input, its pages in "pages".
bool ShowPages(const Session& session, const RunOptions& options, const InputSource& input,
               const DcxTable& table, bool json) {
  if (!table.error.empty()) {
    PrintLine(ErrorLine(input.name(), table.error));
    return false;
  }
  if (!json) PrintPageList(input, table);
  bool ok = true;
  std::string pages;
  for (size_t i = 0; i < table.pages.size(); ++i) {
    const DcxPage& entry = table.pages[i];
    std::string object =
        "{\"page\":" + std::to_string(i + 1) + ",\"offset\":" + std::to_string(entry.offset);
    std::string error = entry.error;
    if (error.empty()) {
      object += ",\"size\":" + std::to_string(entry.size);
      InputSource page;
      page.OpenPage(input, entry.offset, entry.size, i + 1);
      Report report;
      std::vector<std::string> messages;
      ok = Examine(session, options, page, &report, &messages) && ok;
      if (Refused(report, messages))
        error = Reason(messages.front(), page.name());
      else if (json)
        object += "," + JsonMembers(report);
      else
        PrintText(report);
    }
    if (!error.empty()) {
      ok = false;
      object += ",\"error\":" + JsonString(error);
      if (!json) PrintLine(ErrorLine(PageName(input.name(), i + 1), error));
    }
    pages += (pages.empty() ? "" : ",") + object + "}";
  }
  if (json)
    std::printf("{\"input\":%s,\"pages\":[%s]}\n", JsonString(input.name()).c_str(), pages.c_str());
  return ok;
}

}  // namespace

int InfoCommand(std::span<char* const> argv) {
  RunOptions options;
  bool json = false;
  std::vector<OptionSpec> optionTable;
  AddRunOptions(&optionTable, &options, false);
  optionTable.push_back({"json", 0, false, [&json](std::string_view) -> std::string {
                           json = true;
                           return {};
                         }});
  std::vector<std::string> inputs;
  if (ParseOutcome outcome = ParseOptions("info", argv, optionTable, &inputs);
      outcome != ParseOutcome::Ok)
    return ParsedExitStatus(outcome, kInfoHelp);
  if (inputs.empty()) {
    PrintUsageError("info", "needs at least one INPUT");
    return kExitUsage;
  }
  if (!CheckTerminalOptions("info", options)) return kExitUsage;
  bool hostIO = options.filter.hostIO;
  for (const std::string& input : inputs) hostIO = hostIO || NeedsMemory(input);
  if (std::count(inputs.begin(), inputs.end(), "-") > 1) {
    PrintUsageError("info", "standard input can be read only once");
    return kExitUsage;
  }
  Session session;
  if (!OpenSession(options, hostIO, false, &session)) return kExitFailed;
  int status = kExitOk;
  for (const std::string& name : inputs) {
    InputSource input;
    std::vector<std::string> messages;
    bool ok = OpenInput(session, name, &input, &messages);
    if (!ok) {
      PrintLine(messages.front());
    } else if (std::optional<DcxTable> table = ReadInputTable(input)) {
      ok = input.inMemory() ? ShowPages(session, options, input, *table, json)
                            : ShowPicture(session, options, input, json);
    } else {
      ok = ShowPicture(session, options, input, json);
    }
    if (!ok) status = kExitFailed;
  }
  CloseSession(&session);
  return status;
}
