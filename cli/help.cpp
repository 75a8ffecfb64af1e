// The texts of --help, and the one table of every command's options, from which
// --help, the man page and docs/usage.md list them. In the table's texts `...` marks
// what the man page sets in bold and docs/usage.md as code.
#include <cctype>
#include <vector>

#include "cli.h"

// A number of pcxhost.h as the text of its digits.
#define DIGITS(number) #number
// Holds the wording of the commands' help as data and turns it into text for the terminal, the man
// page and a Markdown table. One static table gathers options in named groups, another describes
// commands that refer to those groups by name, so an option shared by several commands can be
// worded once. CommandHelp and OptionList render from the tables, while Documented answers whether
// a command's entry lists an option. NUMBER_TEXT passes through DIGITS because # takes its
// argument unexpanded: DIGITS(PCX_MAX_DCX_PAGES) alone would yield that name, not its value.
#define NUMBER_TEXT(number) DIGITS(number)

// Written by hand, unlike the option lists: a command added to Commands() shows up here only when
// its line is added too. The raw string keeps line breaks and spaces as typed.
const char kMainHelp[] = R"(Usage: pcxfilter COMMAND [OPTIONS] ARGUMENTS

Imports ZSoft PCX pictures, and the pages of DCX files, through the PCX filter
module into Windows metafiles and renders them to PNG, BMP, PPM, TIFF or PDF.

Commands:
  import INPUT OUTPUT...        import one picture; each OUTPUT's extension
                                (.wmf, .png, .bmp, .ppm, .tiff, .pdf) names
                                its format
  batch --out-dir DIR INPUT...  import many pictures in worker processes
  render INPUT.wmf OUTPUT       play a metafile into PNG, BMP, PPM, TIFF or PDF
  info INPUT...                 a file's header and what the filter makes of it
  version                       the program's version and the filter module's
  help [COMMAND]                this help, or a command's

Run 'pcxfilter COMMAND --help' for the options of a command.
Exit status: 0 success, 1 an import failed or was cancelled, 2 a usage error,
3 (batch) the job could not finish.
)";

namespace {

// The views own nothing and point into string literals, which live as long as the program; a text
// built at run time would have to be kept alive elsewhere. NUMBER_TEXT fits in because adjacent
// literals are joined at compile time.
struct OptionDoc {
  // Two spellings are parted by exactly a comma and one space, which TroffTag, MarkdownNames and
  // Documented search for. They split at the first one only, so a third spelling would stay glued
  // to the second.
  std::string_view names;  // "--reduce", or "-q, --quiet"
  std::string_view value;  // the value's name ("N"); empty for a flag
  // Starts in lower case and has no final full stop: --help shows it that way, and Sentence adds
  // the capital and the stop for the other two forms.
  std::string_view text;   // what --help says, the lists' first sentence
  // Whole sentences with their own capitals and stops, since OptionList appends this after a space
  // without passing it through Sentence.
  std::string_view more;   // what the man page and docs/usage.md add; may be empty
};

// A set of options that commands include as a whole. The name is a lookup key and need not be a
// command's: "filter" serves import, batch and info.
struct Group {
  std::string_view name;
  // Their order here is the order in every listing, as nothing sorts them.
  std::vector<OptionDoc> options;
};

// Built on the first call and kept until the program ends, so the pointers that FindGroup hands
// out stay good. Being local to the function, the table is also ready for a caller that runs while
// another source file's globals are being set up.
const std::vector<Group>& Groups() {
  // An option may stand in two groups with different meanings: --max-work limits decoded bytes in
  // "filter" and touched pixels in "render". Groups that one command combines should not share an
  // option, or its help would list it twice.
  static const std::vector<Group> groups = {
      {"filter",
       {
           {"--reduce", "N", "shrink the picture to 1/N of its size: 1, 2, 4 or 8", ""},
           {"--invert", "",
            "invert the colours (the preferences dialog confirmed with \"Invert Colors\" "
            "checked)",
            "The dialog is shown and answered by scripted input."},
           {"--prefs", "", "show the preferences dialog on the terminal to answer",
            "Space or Alt+C toggles the check box, Enter is OK, Esc is Cancel; cancelling "
            "it cancels the import. Needs a terminal on standard error; not with "
            "`--invert`."},
           {"--screen-depth", "N",
            "bits per pixel of the screen the filter sees (default 24); 8 or less gives "
            "pictures with a palette",
            "At 24 the filter records no palette and keeps 24-bit pictures as they are; at 8 "
            "or less it records a palette and reduces 24-bit pictures to a palette of "
            "colours chosen from the picture."},
           {"--host-io", "", "read the file through the host's I/O procedure",
            "It serves the file from memory, instead of the filter's own file functions. "
            "Standard input, pipes, paths longer than 123 bytes and DCX files are always "
            "read this way."},
           {"--filter", "PATH",
            "the filter module to load (default: libpcx.so installed with the program)",
            "The default is `pcxfilter/libpcx.so` in the folder of the host library "
            "`libpcxhost.so`, or in a build tree `libpcx.so` beside it or beside the "
            "program; the environment variable `PCXFILTER_MODULE` names another."},
           {"--progress", "WHEN",
            "draw the progress dialog on the terminal: auto (when standard error is a "
            "terminal), always or never",
            "Esc or Ctrl-C presses its Cancel button; a second Ctrl-C ends the program at "
            "once. The terminal is always restored."},
           {"--trace", "FILE",
            "write one line per I/O call, dialog message and message box to FILE (`-`: "
            "standard error)",
            "On standard error it is written line by line, and no progress dialog is shown "
            "then unless `--progress always` asks for it."},
           {"--max-pixels", "N",
            "refuse pictures of more than N pixels (default " NUMBER_TEXT(
                PCX_DEFAULT_MAX_PIXELS) ")",
            "The header's size is checked before the filter builds the picture."},
           {"--max-work", "BYTES",
            "refuse an input whose pictures would make the filter decode more than BYTES: "
            "height x planes x bytes per line, twice with the colour reduction, all pages "
            "of a DCX file together (default 4 for each pixel of `--max-pixels`)",
            "It is checked before the filter starts."},
           {"--max-memory", "BYTES",
            "the memory an import's worker may take (default 256 MiB and 16 bytes for each "
            "pixel of `--max-pixels`)",
            "The filter's allocations fail cleanly first, with its out-of-memory result."},
           {"--timeout", "SECONDS", "cancel an import that runs longer, as its Cancel button does",
            ""},
           {"--strict", "",
            "fail a file that ends before its picture does, instead of importing it with the "
            "filter's filler and a warning",
            "It leaves no outputs."},
           {"-q, --quiet", "", "print nothing but errors and warnings",
            "No progress dialog, counter or summary."},
       }},
      {"import",
       {
           {"--exact", "",
            "write the filter's metafile records byte for byte, not the portable form that "
            "common readers draw",
            "Both render alike with `pcxfilter render`."},
           {"--format", "FORMAT", "the format of a `-` OUTPUT: wmf, png, bmp, ppm, tiff or pdf",
            ""},
           {"--page", "N", "of a DCX file, import page N only (from 1)",
            "Pages are 1 to " NUMBER_TEXT(
                PCX_MAX_DCX_PAGES) "; the page goes to the outputs as named."},
           {"--png-level", "N",
            "compression of PNG files and of PDF's images: 0 (fastest) to 9 (smallest), "
            "default 6",
            ""},
           {"--dpi", "N",
            "the resolution written into every output instead of the picture's own (its "
            "units per inch)",
            ""},
       }},
      {"batch",
       {
           {"--out-dir", "DIR", "where the outputs go; made when missing", ""},
           {"--to", "FORMATS",
            "comma-separated list of wmf, png, bmp, ppm, tiff, pdf (default wmf)", ""},
           {"--tree", "BASE",
            "mirror the folders of the inputs below BASE under DIR; inputs outside BASE fail",
            "With `--tree scans`, `scans/a/b.pcx` gives `DIR/a/b.wmf`, the folders made as "
            "needed. Paths are compared as written, with `.` and `..` taken out; an input "
            "whose path spells BASE another way (through a link) is found below it by the "
            "device and inode of BASE's folder."},
           {"-j, --jobs", "N", "worker processes (default: the number of cores)", ""},
           {"--files-from", "FILE",
            "the inputs listed in FILE, one path a line (`-`: standard input)",
            "They come after the inputs of the command line; empty lines are skipped."},
           {"--files0-from", "FILE", "the same, the paths ended by NUL bytes (find -print0)",
            "For names that hold a newline."},
           {"--shard", "K/N",
            "only the inputs whose place in the whole list, counted from 0, leaves K when "
            "divided by N: N runs with K = 0 to N-1 share one list",
            ""},
           {"--skip-existing", "",
            "skip an input whose every output is a regular file, not empty and at least as "
            "new as the input, to resume a stopped run (outputs appear only when complete)",
            "An input that has only some, or whose outputs are empty or older than it, is "
            "imported again, replacing those; an output path that is a folder or a symbolic "
            "link fails its input."},
           {"--overwrite", "", "replace outputs that are there already",
            "Without it or `--skip-existing`, an input with an output there already fails, "
            "also when another batch makes the output first; with it the later one wins. A "
            "symbolic link at an output path is never written through."},
           {"--no-sync", "",
            "do not sync the outputs to the disk before naming them (for scratch work: a "
            "power cut may lose outputs)",
            ""},
           {"--report", "FILE",
            "append one JSON line per input to FILE (`-`: standard output): input, status "
            "(ok, failed, skipped, interrupted, not-started), result, outputs, size, "
            "seconds, errors, warnings",
            ""},
       }},
      {"batch-outputs",
       {
           {"--exact", "", "write the filter's metafile records byte for byte", ""},
           {"--png-level", "N", "compression of PNG files: 0 (fastest) to 9 (default 6)", ""},
           {"--dpi", "N", "the resolution written into every output", ""},
       }},
      {"render",
       {
           {"--format", "FORMAT", "the format of a `-` OUTPUT: png, bmp, ppm, tiff or pdf", ""},
           {"--dpi", "N", "draw at N pixels per inch of the metafile's units", ""},
           {"--size", "WxH", "draw at W by H pixels (not with `--dpi`)", ""},
           {"--png-level", "N", "compression of PNG files: 0 (fastest) to 9 (default 6)", ""},
           {"--max-pixels", "N",
            "refuse pictures of more than N pixels (default " NUMBER_TEXT(
                PCX_DEFAULT_MAX_PIXELS) ")",
            ""},
           {"--max-work", "N",
            "stop when the records have touched N times the picture's pixels (default " NUMBER_TEXT(
                PCX_DEFAULT_RENDER_BUDGET) ")",
            "It then exits with status 1."},
           {"-q, --quiet", "", "print nothing but errors", ""},
       }},
      {"info",
       {
           {"--json", "",
            "one JSON object per input, one per line; a DCX file's pages in its \"pages\" "
            "array",
            ""},
       }},
      {"version",
       {
           {"--filter", "PATH",
            "the filter module to load (default: libpcx.so installed with the program)", ""},
       }},
      {"help", {{"-h, --help", "", "show the command's help", ""}}},
  };
  return groups;
}

// One command's help page, its parts in the order HelpOf prints them.
struct CommandDoc {
  std::string_view name;
  // Copied without wrapping and without taking out marks, so its lines are broken by hand. It has
  // to end in a newline, or the blank line before "Options:" would be lost.
  std::string_view head;  // the usage line and what the command does
  // Keys into Groups(), in the order of the help. Each must name a group that exists, because
  // HelpOf and Documented use the result of FindGroup without a test for null.
  std::vector<std::string_view> groups;
  // Empty when a command has none, as for version; HelpOf then leaves out the blank line before it
  // too.
  std::string_view tail;  // examples
};

// Kept for the whole run like Groups(). CommandHelp stores its rendered pages in the same order
// and pairs the two by index.
const std::vector<CommandDoc>& Commands() {
  static const std::vector<CommandDoc> commands = {
      {"import",
       "Usage: pcxfilter import [OPTIONS] INPUT OUTPUT...\n"
       "\n"
       "Imports one PCX picture and writes each OUTPUT in the format its extension\n"
       "names: .wmf a placeable metafile, .png, .bmp, .ppm, .tif or .tiff, .pdf the\n"
       "picture played back onto a white raster of its size (PNG, TIFF and PDF in the\n"
       "smallest type that keeps every colour: bilevel, grey, palette or 24-bit; TIFF\n"
       "and PDF bilevel pages in CCITT Group 4). INPUT '-' reads standard input; OUTPUT '-'\n"
       "writes standard output in the format that --format names. Each output is\n"
       "written to a temporary file beside it and renamed when complete.\n"
       "\n"
       "A DCX file (up to " NUMBER_TEXT(
           PCX_MAX_DCX_PAGES) " PCX pages) gives each page its own outputs, NAME-1.EXT,\n"
                              "NAME-2.EXT, ... for an OUTPUT NAME.EXT, but a .tiff or .pdf OUTPUT "
                              "is one file\n"
                              "with a page per page; --page N imports page N alone to OUTPUT.\n"
                              "A page that cannot be read fails alone; the others are still "
                              "imported.\n",
       {"filter", "help", "import"},
       "Examples:\n"
       "  pcxfilter import --screen-depth 8 photo.pcx photo.wmf photo.png\n"
       "  pcxfilter import fax.dcx fax.png       # fax-1.png, fax-2.png, ...\n"
       "  pcxfilter import fax.dcx fax.pdf       # one file, a page per page\n"},
      {"batch",
       "Usage: pcxfilter batch [OPTIONS] --out-dir DIR [--to FORMATS] INPUT...\n"
       "\n"
       "Imports every INPUT, then every path of the --files-from lists, in worker\n"
       "processes and writes DIR/NAME.EXT for each of FORMATS, NAME being the input's\n"
       "file name without its extension, or with --tree its path below the tree's\n"
       "base (DIR/NAME-N.EXT for page N of a DCX file, but one DIR/NAME.tiff or\n"
       "DIR/NAME.pdf with a page per page; DIR/NAME.partial.tiff when pages failed).\n"
       "A folder INPUT stands for its files named .pcx or .dcx (any case), its tree\n"
       "mirrored under DIR; links in it are not followed. An output that is there\n"
       "already fails its input unless --skip-existing or --overwrite says otherwise.\n"
       "Shows a one-line counter on a terminal and a summary at the end. Exit status\n"
       "1 when any input failed, 3 when the batch could not finish (interrupted, an\n"
       "output, the report or the trace could not be written): only 3 is worth a\n"
       "retry.\n",
       {"batch", "filter", "help", "batch-outputs"},
       "Examples:\n"
       "  pcxfilter batch -j 4 --out-dir out --to wmf,png scans/*.pcx\n"
       "  find scans -name '*.pcx' -print0 > list    # once: every shard reads one list\n"
       "  pcxfilter batch --tree scans --files0-from list --shard 2/8 --skip-existing \\\n"
       "    --report reports/2.jsonl --out-dir out\n"},
      {"render",
       "Usage: pcxfilter render [OPTIONS] INPUT.wmf OUTPUT\n"
       "\n"
       "Plays a Windows metafile, placeable or not, onto a white raster and writes it\n"
       "as PNG, BMP, PPM, TIFF or PDF, the format named by OUTPUT's extension or by\n"
       "--format. A placeable metafile is drawn at the size of its bounding box, one\n"
       "pixel per unit; another at the size of its window extent, or else of the area\n"
       "that its bitmaps and rectangles cover. '-' reads standard input or writes\n"
       "standard output.\n",
       {"render", "help"},
       "Example:\n"
       "  pcxfilter render --dpi 300 photo.wmf photo.png\n"},
      {"info",
       "Usage: pcxfilter info [OPTIONS] INPUT...\n"
       "\n"
       "Shows the header fields of each PCX file as stored, then what the filter makes\n"
       "of it: its result, the picture's size and units per inch, and a summary of the\n"
       "metafile (palette entries, bands and their heights, bit depth, raster\n"
       "operation, inversion). A DCX file lists its pages (offset and size), then\n"
       "reports on each page. Exit status 1 when the filter refuses any input or page.\n",
       {"info", "filter", "help"},
       "Example:\n"
       "  pcxfilter info --screen-depth 8 photo.pcx\n"},
      {"version",
       "Usage: pcxfilter version [--filter PATH]\n"
       "\n"
       "Shows the version of the program and of the host library, then loads the\n"
       "filter module and shows its name, description and version resource, which\n"
       "numbers the module its own way. Exit status 1 when the module cannot be loaded\n"
       "or has no readable version resource (the program's version is shown first\n"
       "either way).\n",
       {"version", "help"},
       ""},
  };
  return commands;
}

// The pointer leads into the static table, so the caller must not free it. Null means an unknown
// name: OptionList tests for that because its name comes from the caller, while the names in
// CommandDoc::groups are expected to be found.
const Group* FindGroup(std::string_view name) {
  for (const Group& group : Groups())
    if (group.name == name) return &group;
  return nullptr;
}

// Matches the whole name, case included. Null stands for a command without an entry, which
// Documented turns into false.
const CommandDoc* FindCommandDoc(std::string_view name) {
  for (const CommandDoc& command : Commands())
    if (command.name == name) return &command;
  return nullptr;
}

// `text` with its `...` marks taken out for --help; a lone `-` is quoted, as '-'.
std::string Plain(std::string_view text) {
  std::string out;
  // True between an opening and a closing mark. Marks cannot be escaped or nested, so each one
  // simply flips the state.
  bool code = false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '`') {
      out += text[i];
    } else if (!code && text.substr(i).starts_with("`-`")) {
      // For example "FILE (`-`: standard error)" becomes "FILE ('-': standard error)", whereas
      // `--invert` loses its marks and gets no quotes.
      out += "'-'";
      // Together with the loop's own step this passes all three characters. The pair is used up,
      // so code stays false.
      i += 2;
    } else {
      code = !code;
    }
  }
  return out;
}

// Words of `text` on lines of at most 80 columns, each after `indent` spaces but the
// first, which goes on after `first` (already `indent` wide, or wider: then the text
// starts on the next line).
std::string Wrapped(const std::string& first, std::string_view text, size_t indent) {
  // Compared with sizes in bytes, which equal columns for ASCII text. At an indent of 22 a line
  // has room for 58.
  constexpr size_t kWidth = 80;
  std::string out = first;
  size_t column = first.size();
  // At least one space must part the name from the text. With indent 22, a first part of 21 bytes
  // gets one space and stays on the line, while one of 22 sends the text to the next line.
  if (column + 1 > indent) {
    out += "\n" + std::string(indent, ' ');
    column = indent;
  } else {
    out.append(indent - column, ' ');
    column = indent;
  }
  // True at the start of each line, so that its first word gets no space before it and is placed
  // even when it is too long for the line, instead of after a needless line break.
  bool lineEmpty = true;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(' ', at);
    // The last word has no space after it and ends with the text; at then passes size() and the
    // loop stops.
    if (end == std::string_view::npos) end = text.size();
    std::string_view word = text.substr(at, end - at);
    at = end + 1;
    // A run of spaces yields empty words; skipping them makes the run count as one gap.
    if (word.empty()) continue;
    // The 1 is the space before the word. A line may fill all 80 columns: at column 74 a word of 5
    // makes 80 and stays, one of 6 makes 81 and wraps.
    if (!lineEmpty && column + 1 + word.size() > kWidth) {
      out += "\n" + std::string(indent, ' ');
      column = indent;
      lineEmpty = true;
    }
    if (!lineEmpty) {
      out += ' ';
      ++column;
    }
    out += word;
    column += word.size();
    lineEmpty = false;
  }
  return out + "\n";
}

// Gives "--reduce N", or for a flag the names alone with no trailing space.
std::string Names(const OptionDoc& option) {
  return option.value.empty() ? std::string(option.names)
                              : std::string(option.names) + " " + std::string(option.value);
}

// Names are indented by two and texts by 22: "  --reduce N" has 12 bytes, so Wrapped pads it with
// 10 spaces. OptionDoc::more is not printed here, so whatever a reader of --help must know belongs
// in text.
std::string HelpOf(const CommandDoc& command) {
  std::string text(command.head);
  text += "\nOptions:\n";
  for (std::string_view name : command.groups)
    for (const OptionDoc& option : FindGroup(name)->options)
      text += Wrapped("  " + Names(option), Plain(option.text), 22);
  if (!command.tail.empty()) text += "\n" + std::string(command.tail);
  return text;
}

// A sentence of the table for the man page: `...` in bold, its hyphens minus signs.
std::string Troff(std::string_view text) {
  std::string out;
  bool code = false;
  for (char c : text) {
    if (c == '`') {
      // Opens bold, then goes back to roman. Marks have to come in pairs, or bold would stay on
      // for whatever follows the text.
      out += code ? "\\fR" : "\\fB";
      code = !code;
    } else if (c == '\\') {
      // A bare backslash would start a troff escape; \e prints one.
      out += "\\e";
    } else if (c == '-' && code) {
      // Inside marks the hyphen belongs to something the user types, and troff may set a plain one
      // as a typographic hyphen that does not survive copying into a shell. Elsewhere, as in
      // "24-bit", it stays a hyphen.
      out += "\\-";
    } else {
      out += c;
    }
  }
  return out;
}

// The option's names and value as a man page's tag line: ".BI \-\-reduce " N"".
std::string TroffTag(const OptionDoc& option) {
  std::string names;
  for (char c : option.names) names += c == '-' ? std::string("\\-") : std::string(1, c);
  // Escaping the hyphens leaves commas and spaces alone, so the separator can still be found in
  // the escaped text.
  const size_t comma = names.find(", ");
  // The macro changes font from argument to argument, so the separator becomes a quoted argument
  // of its own: "-q, --quiet" turns into \-q ", " \-\-quiet, which .BR sets in bold, roman and
  // bold.
  std::string tag = comma == std::string::npos
                        ? names
                        : names.substr(0, comma) + " \", \" " + names.substr(comma + 2);
  // A flag with one spelling is plain bold text; two spellings need the alternation of .BR for the
  // comma.
  if (option.value.empty()) return (comma == std::string::npos ? ".B " : ".BR ") + tag;
  // After two spellings the value falls on a roman turn of .BR, so \fI makes it italic: .BR \-j ",
  // " \-\-jobs " \fIN".
  if (comma != std::string::npos)
    return ".BR " + tag + " \" \\fI" + std::string(option.value) + "\"";
  // The space sits inside the quotes because the macro joins its arguments without one.
  return ".BI " + tag + " \" " + std::string(option.value) + "\"";
}

// Makes a table text fit for prose: "show the command's help" gives "Show the command's help." It
// runs before Troff or Markdown, so a text that began with a mark would keep its small letter.
// Empty input comes back empty.
std::string Sentence(std::string_view text) {
  std::string out(text);
  // toupper is defined for the values of unsigned char and EOF; a plain char may be negative for
  // bytes above 127, hence the inner cast.
  if (!out.empty()) out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
  if (!out.empty() && out.back() != '.') out += '.';
  return out;
}

// Escapes the bar, which would otherwise end the table cell. The `...` marks pass through
// untouched, as Markdown reads them as code already.
std::string Markdown(std::string_view text) {
  std::string out;
  for (char c : text) out += c == '|' ? std::string("\\|") : std::string(1, c);
  return out;
}

// Each spelling gets code marks of its own and the value stays with the last: "-j, --jobs" with N
// gives `-j`, `--jobs N`.
std::string MarkdownNames(const OptionDoc& option) {
  std::string names(option.names);
  const size_t comma = names.find(", ");
  std::string last = comma == std::string::npos ? names : names.substr(comma + 2);
  if (!option.value.empty()) last += " " + std::string(option.value);
  return comma == std::string::npos ? "`" + last + "`"
                                    : "`" + names.substr(0, comma) + "`, `" + last + "`";
}

}  // namespace

// Returns a reference, so the pages and the empty string for an unknown command both have to be
// static. An empty result can only mean an unknown command, as a page has at least its "Options:"
// heading.
const std::string& CommandHelp(std::string_view command) {
  // All pages are rendered together on the first call, and the language runs this initialisation
  // once even when several threads arrive at the same time.
  static const std::vector<std::string> texts = [] {
    std::vector<std::string> all;
    for (const CommandDoc& doc : Commands()) all.push_back(HelpOf(doc));
    return all;
  }();
  static const std::string none;
  // texts was filled in the order of Commands(), so one index serves both.
  for (size_t i = 0; i < Commands().size(); ++i)
    if (Commands()[i].name == command) return texts[i];
  return none;
}

// The name is given with its dashes: for "-q, --quiet" both "-q" and "--quiet" match, but "quiet"
// does not. Shared groups count as well, so "--trace" is found for import, batch and info. An
// unknown command gives false.
bool Documented(std::string_view command, std::string_view name) {
  const CommandDoc* doc = FindCommandDoc(command);
  if (!doc) return false;
  for (std::string_view group : doc->groups) {
    for (const OptionDoc& option : FindGroup(group)->options) {
      std::string_view names = option.names;
      const size_t comma = names.find(", ");
      // The first test settles options with one spelling. The parts are compared only when a comma
      // was found, since npos + 2 would wrap round to 1 and compare a piece of the name.
      if (names == name || (comma != std::string_view::npos &&
                            (names.substr(0, comma) == name || names.substr(comma + 2) == name)))
        return true;
    }
  }
  return false;
}

// Works by group, not by command, so a shared group can be listed once in a document. An unknown
// group gives an empty string, while a known one in Markdown gives at least the table's head.
std::string OptionList(std::string_view group, DocFormat format) {
  const Group* found = FindGroup(group);
  if (!found) return {};
  // Markdown takes the rows for a table only after a header row and a rule row.
  std::string out = format == DocFormat::Markdown ? "| Option | |\n|---|---|\n" : "";
  for (const OptionDoc& option : found->options) {
    // The full stop has to be added before more is joined on, so that the two read as separate
    // sentences.
    std::string text = Sentence(option.text);
    if (!option.more.empty()) text += " " + std::string(option.more);
    // The text goes through Troff or Markdown with more already joined, so marks in both are
    // treated alike. .TP takes the one line after it as the tag, and the text follows on the next.
    if (format == DocFormat::Man)
      out += ".TP\n" + TroffTag(option) + "\n" + Troff(text) + "\n";
    else
      out += "| " + MarkdownNames(option) + " | " + Markdown(text) + " |\n";
  }
  return out;
}
