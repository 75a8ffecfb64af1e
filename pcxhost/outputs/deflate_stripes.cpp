#include "deflate_stripes.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace {

constexpr size_t kWindow = 32768;
// Stripes of about this many bytes: large enough that priming and the flush marker
// cost nothing measurable, small enough to keep every core busy on a 4000 x 3000
// picture.
constexpr size_t kStripeBytes = 512 * 1024;
constexpr unsigned kMaxThreads = 16;

struct Stripe {
  uint32_t first = 0;
  uint32_t count = 0;
};

struct Compressed {
  std::vector<uint8_t> bytes;
  uLong adler = 1;
  size_t inputBytes = 0;
  bool ok = false;
};

// Runs deflate over `z`'s input to its end, growing `out` as needed; `flush` ends
// the stripe: Z_SYNC_FLUSH on a byte boundary, Z_FINISH with the final block.
bool DeflateAll(z_stream* z, const uint8_t* input, size_t size, int flush,
                std::vector<uint8_t>* out) {
  size_t done = 0;
  size_t written = 0;
  for (;;) {
    if (z->avail_in == 0 && done < size) {
      z->next_in = const_cast<uint8_t*>(input + done);
      z->avail_in = static_cast<uInt>(std::min<size_t>(size - done, 1u << 30));
      done += z->avail_in;
    }
    if (written == out->size()) out->resize(out->size() * 2);
    z->next_out = out->data() + written;
    z->avail_out = static_cast<uInt>(std::min<size_t>(out->size() - written, 1u << 30));
    bool inputEnds = done == size && z->avail_in == 0;
    int status = deflate(z, inputEnds ? flush : Z_NO_FLUSH);
    written = z->next_out - out->data();
    if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) return false;
    if (inputEnds && (flush == Z_FINISH ? status == Z_STREAM_END : z->avail_out != 0)) break;
  }
  out->resize(written);
  return true;
}

using Compressor = std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)>;

Compressor NewCompressor(int level) {
  return Compressor(libdeflate_alloc_compressor(level), libdeflate_free_compressor);
}

// Bytes that need not be cleared before they are written.
std::unique_ptr<uint8_t[]> Buffer(size_t size) {
  try {
    return std::make_unique_for_overwrite<uint8_t[]>(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// Whether matches of strings make `bytes` at least 5 per cent smaller than a code of
// their frequencies alone would: libdeflate's fastest level against the entropy of
// the bytes' histogram.
bool MatchesPay(libdeflate_compressor* probe, std::span<const uint8_t> bytes,
                std::span<uint8_t> scratch) {
  size_t compressed = libdeflate_deflate_compress(probe, bytes.data(), bytes.size(), scratch.data(),
                                                  scratch.size());
  if (compressed == 0) return false;
  std::array<size_t, 256> counts{};
  for (uint8_t b : bytes) ++counts[b];
  double bits = 0;
  for (size_t count : counts)
    if (count)
      bits -= static_cast<double>(count) * std::log2(static_cast<double>(count) / bytes.size());
  return static_cast<double>(compressed) * 8 < 0.95 * bits;
}

// Compresses stripes one after another with one zlib state and one input buffer:
// fresh memory for every stripe would cost more in page faults than zlib spends on
// the Huffman codes of a photograph's rows. Filtered rows are compressed with
// Z_FILTERED, or with runs and Huffman codes only (Z_RLE) where a probe of the
// stripe finds that matches of strings do not pay: in a photograph's rows they do
// not, and Z_RLE gives the size of Z_FILTERED in a quarter of the time.
class StripeCompressor {
 public:
  StripeCompressor(const RowSource& source, const DeflateOptions& options)
      : source_(source), options_(options), probe_(nullptr, libdeflate_free_compressor) {
    strategy_ = options.filtered ? Z_FILTERED : Z_DEFAULT_STRATEGY;
    ready_ = deflateInit2(&z_, options.level, Z_DEFLATED, -15, 9, strategy_) == Z_OK;
    if (!options.filtered || options.level == 0) return;
    probe_ = NewCompressor(1);
    size_t bound = probe_ ? libdeflate_deflate_compress_bound(probe_.get(), kProbeBytes) : 0;
    if (bound) probeOutput_ = Buffer(bound);
    probeBound_ = probeOutput_ ? bound : 0;
  }
  ~StripeCompressor() {
    if (ready_) deflateEnd(&z_);
  }
  StripeCompressor(const StripeCompressor&) = delete;
  StripeCompressor& operator=(const StripeCompressor&) = delete;

  // The stripe's rows, primed with the rows before it that fill the window, into
  // `out`'s storage.
  Compressed Compress(Stripe stripe, bool last, std::vector<uint8_t> out) {
    Compressed result;
    result.bytes = std::move(out);
    size_t rowBytes = source_.RowBytes();
    uint32_t primeRows = static_cast<uint32_t>(
        std::min<uint64_t>(stripe.first, (kWindow + rowBytes - 1) / rowBytes));
    size_t primeBytes = static_cast<size_t>(primeRows) * rowBytes;
    size_t inputBytes = static_cast<size_t>(stripe.count) * rowBytes;
    if (!ready_ || deflateReset(&z_) != Z_OK) return result;
    try {
      input_.resize(primeBytes + inputBytes);
      result.bytes.resize(deflateBound(&z_, inputBytes) + 64);
      source_.Rows(stripe.first - primeRows, primeRows + stripe.count, input_.data());
    } catch (const std::bad_alloc&) {
      return result;
    }
    const uint8_t* input = input_.data() + primeBytes;
    if (!SetStrategy(std::span(input, inputBytes))) return result;
    // Runs reach back one pixel at most: the window is of no use to them.
    size_t dictionary = strategy_ == Z_RLE ? 0 : std::min(primeBytes, kWindow);
    try {
      result.ok =
          (dictionary == 0 ||
           deflateSetDictionary(&z_, input - dictionary, static_cast<uInt>(dictionary)) == Z_OK) &&
          DeflateAll(&z_, input, inputBytes, last ? Z_FINISH : Z_SYNC_FLUSH, &result.bytes);
    } catch (const std::bad_alloc&) {
      result.ok = false;
    }
    result.adler = adler32_z(1, input, inputBytes);
    result.inputBytes = inputBytes;
    return result;
  }

 private:
  static constexpr size_t kProbeBytes = 64 * 1024;

  // The strategy for filtered rows from a probe of their middle; Z_FILTERED without one.
  bool SetStrategy(std::span<const uint8_t> rows) {
    if (!options_.filtered) return true;
    int strategy = Z_FILTERED;
    if (probeBound_) {
      size_t n = std::min(rows.size(), kProbeBytes);
      std::span<const uint8_t> middle = rows.subspan((rows.size() - n) / 2, n);
      if (!MatchesPay(probe_.get(), middle, std::span(probeOutput_.get(), probeBound_)))
        strategy = Z_RLE;
    }
    if (strategy == strategy_) return true;
    strategy_ = strategy;
    return deflateParams(&z_, options_.level, strategy) == Z_OK;
  }

  const RowSource& source_;
  const DeflateOptions& options_;
  z_stream z_{};
  bool ready_ = false;
  int strategy_ = Z_DEFAULT_STRATEGY;
  std::vector<uint8_t> input_;
  Compressor probe_;
  std::unique_ptr<uint8_t[]> probeOutput_;
  size_t probeBound_ = 0;
};

std::vector<Stripe> PlanStripes(const RowSource& source) {
  size_t rowBytes = std::max<size_t>(source.RowBytes(), 1);
  uint32_t rowsPerStripe = static_cast<uint32_t>(std::max<size_t>(1, kStripeBytes / rowBytes));
  std::vector<Stripe> stripes;
  for (uint32_t first = 0; first < source.RowCount(); first += rowsPerStripe)
    stripes.push_back({first, std::min(rowsPerStripe, source.RowCount() - first)});
  if (stripes.empty()) stripes.push_back({0, 0});
  return stripes;
}

// Two bytes: deflate with a 32 KB window, and the level's class (informative only).
void EmitHeader(int level, const std::function<void(std::span<const uint8_t>)>& emit) {
  int levelClass = level <= 1 ? 0 : level <= 5 ? 1 : level == 6 ? 2 : 3;
  unsigned header = 0x7800 | levelClass << 6;
  header += 31 - header % 31;
  const uint8_t bytes[2] = {static_cast<uint8_t>(header >> 8), static_cast<uint8_t>(header)};
  emit(bytes);
}

void EmitTrailer(uLong adler, const std::function<void(std::span<const uint8_t>)>& emit) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(adler >> 24), static_cast<uint8_t>(adler >> 16),
                            static_cast<uint8_t>(adler >> 8), static_cast<uint8_t>(adler)};
  emit(bytes);
}

// Stripes compressed on worker threads, taken in order and emitted in order. At most
// two stripes a thread wait to be emitted, which bounds the memory held.
class StripePool {
 public:
  StripePool(const RowSource& source, const DeflateOptions& options,
             const std::vector<Stripe>& stripes, unsigned threads)
      : source_(source),
        options_(options),
        stripes_(stripes),
        results_(stripes.size()),
        window_(2 * threads) {
    spare_.reserve(window_);
  }

  // Starts up to `threads` workers; false when none could be started.
  bool Start(unsigned threads) {
    try {
      for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
    }
    return !workers_.empty();
  }

  ~StripePool() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    changed_.notify_all();
    for (std::thread& worker : workers_) worker.join();
  }

  // The stripe `index`, once compressed; its memory is the caller's, to free or to
  // give back.
  Compressed Take(size_t index) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return results_[index].has_value(); });
    Compressed result = std::move(*results_[index]);
    results_[index].reset();
    taken_ = index + 1;
    changed_.notify_all();
    return result;
  }

  // A taken stripe's storage, for the workers to fill again.
  void GiveBack(std::vector<uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    spare_.push_back(std::move(bytes));
  }

 private:
  void Work() {
    StripeCompressor compressor(source_, options_);
    for (;;) {
      size_t index;
      std::vector<uint8_t> storage;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(
            lock, [&] { return stopped_ || next_ >= stripes_.size() || next_ < taken_ + window_; });
        if (stopped_ || next_ >= stripes_.size()) return;
        index = next_++;
        if (!spare_.empty()) {
          storage = std::move(spare_.back());
          spare_.pop_back();
        }
      }
      Compressed result =
          compressor.Compress(stripes_[index], index + 1 == stripes_.size(), std::move(storage));
      {
        std::lock_guard lock(mutex_);
        results_[index] = std::move(result);
      }
      changed_.notify_all();
    }
  }

  const RowSource& source_;
  const DeflateOptions& options_;
  const std::vector<Stripe>& stripes_;
  std::vector<std::optional<Compressed>> results_;
  std::vector<std::vector<uint8_t>> spare_;
  size_t window_;
  size_t next_ = 0;
  size_t taken_ = 0;
  bool stopped_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::thread> workers_;
};

// The whole input in one piece by libdeflate, which does in a third of zlib's time
// what zlib does at the same level, a few per cent smaller. A picture that fits in
// one stripe and does not compress well (a photograph) is left as libdeflate's
// greedy parse makes it at the default level and below: lazy parsing takes 1.5
// times as long there to save about 1 per cent. One that does compress well is
// compressed again at the level, where lazy parsing gains more.
bool DeflateWhole(const RowSource& source, int level, bool greedyFirst,
                  const std::function<void(std::span<const uint8_t>)>& emit) {
  constexpr int kGreedy = 2;
  bool again = greedyFirst && level > kGreedy && level <= 6;
  Compressor compressor = NewCompressor(again ? kGreedy : level);
  if (!compressor) return false;
  size_t size = static_cast<size_t>(source.RowCount()) * source.RowBytes();
  size_t bound = libdeflate_zlib_compress_bound(compressor.get(), size);
  std::unique_ptr<uint8_t[]> input = Buffer(size), output = Buffer(bound);
  if (!input || !output) return false;
  try {
    source.Rows(0, source.RowCount(), input.get());
  } catch (const std::bad_alloc&) {
    return false;
  }
  size_t written =
      libdeflate_zlib_compress(compressor.get(), input.get(), size, output.get(), bound);
  if (written == 0) return false;
  if (again && written * 5 < size * 2) {
    compressor = NewCompressor(level);
    if (!compressor) return false;
    written = libdeflate_zlib_compress(compressor.get(), input.get(), size, output.get(), bound);
    if (written == 0) return false;
  }
  emit(std::span<const uint8_t>(output.get(), written));
  return true;
}

// Whether rows from the middle of the input shrink to less than 1/2.5 of their
// size. libdeflate on one core then outruns zlib's stripes on every core and is
// smaller too (measured on 4000 x 3000 drawings and 8000 x 6000 bilevel pictures);
// on photographs zlib's stripes win on both counts.
bool CompressesWell(const RowSource& source, const DeflateOptions& options) {
  constexpr size_t kSampleBytes = 256 * 1024;
  size_t rowBytes = std::max<size_t>(source.RowBytes(), 1);
  uint32_t rows =
      static_cast<uint32_t>(std::clamp<size_t>(kSampleBytes / rowBytes, 1, source.RowCount()));
  Compressor compressor = NewCompressor(options.level);
  if (!compressor) return false;
  size_t size = static_cast<size_t>(rows) * rowBytes;
  std::unique_ptr<uint8_t[]> input = Buffer(size), output = Buffer(size * 2 / 5);
  if (!input || !output) return false;
  try {
    source.Rows((source.RowCount() - rows) / 2, rows, input.get());
  } catch (const std::bad_alloc&) {
    return false;
  }
  // libdeflate gives 0 when the output does not fit: the sample did not shrink enough.
  return libdeflate_zlib_compress(compressor.get(), input.get(), size, output.get(),
                                  size * 2 / 5) != 0;
}

unsigned ThreadCount(const DeflateOptions& options, size_t stripes) {
  unsigned threads = options.threads ? options.threads : std::thread::hardware_concurrency();
  return static_cast<unsigned>(std::clamp<size_t>(stripes, 1, std::min(threads, kMaxThreads)));
}

}  // namespace

bool DeflateRows(const RowSource& source, const DeflateOptions& options,
                 const std::function<void(std::span<const uint8_t>)>& emit) {
  std::vector<Stripe> stripes = PlanStripes(source);
  if (stripes.size() == 1) return DeflateWhole(source, options.level, true, emit);
  if (CompressesWell(source, options)) return DeflateWhole(source, options.level, false, emit);
  unsigned threads = ThreadCount(options, stripes.size());
  EmitHeader(options.level, emit);
  uLong adler = 1;
  auto add = [&](const Compressed& c) {
    if (!c.ok) return false;
    emit(c.bytes);
    adler = adler32_combine(adler, c.adler, static_cast<z_off_t>(c.inputBytes));
    return true;
  };
  StripePool pool(source, options, stripes, threads);
  if (threads > 1 && pool.Start(threads)) {
    for (size_t i = 0; i < stripes.size(); ++i) {
      Compressed c = pool.Take(i);
      if (!add(c)) return false;
      pool.GiveBack(std::move(c.bytes));
    }
  } else {
    StripeCompressor compressor(source, options);
    std::vector<uint8_t> storage;
    for (size_t i = 0; i < stripes.size(); ++i) {
      Compressed c = compressor.Compress(stripes[i], i + 1 == stripes.size(), std::move(storage));
      if (!add(c)) return false;
      storage = std::move(c.bytes);
    }
  }
  EmitTrailer(adler, emit);
  return true;
}
