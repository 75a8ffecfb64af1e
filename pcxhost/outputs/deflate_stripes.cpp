#include "deflate_stripes.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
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

// The stripe's rows, primed with the rows before it that fill the window.
Compressed CompressStripe(const RowSource& source, const DeflateOptions& options, Stripe stripe,
                          bool last) {
  Compressed result;
  size_t rowBytes = source.RowBytes();
  uint32_t primeRows =
      static_cast<uint32_t>(std::min<uint64_t>(stripe.first, (kWindow + rowBytes - 1) / rowBytes));
  size_t primeBytes = static_cast<size_t>(primeRows) * rowBytes;
  size_t inputBytes = static_cast<size_t>(stripe.count) * rowBytes;
  std::vector<uint8_t> input;
  z_stream z{};
  try {
    input.resize(primeBytes + inputBytes);
    result.bytes.resize(deflateBound(nullptr, inputBytes) + 64);
  } catch (const std::bad_alloc&) {
    return result;
  }
  try {
    source.Rows(stripe.first - primeRows, primeRows + stripe.count, input.data());
  } catch (const std::bad_alloc&) {
    return result;
  }
  int strategy = options.filtered ? Z_FILTERED : Z_DEFAULT_STRATEGY;
  if (deflateInit2(&z, options.level, Z_DEFLATED, -15, 9, strategy) != Z_OK) return result;
  size_t dictionary = std::min(primeBytes, kWindow);
  try {
    result.ok = (dictionary == 0 || deflateSetDictionary(&z, input.data() + primeBytes - dictionary,
                                                         static_cast<uInt>(dictionary)) == Z_OK) &&
                DeflateAll(&z, input.data() + primeBytes, inputBytes,
                           last ? Z_FINISH : Z_SYNC_FLUSH, &result.bytes);
  } catch (const std::bad_alloc&) {
    result.ok = false;
  }
  deflateEnd(&z);
  result.adler = adler32_z(1, input.data() + primeBytes, inputBytes);
  result.inputBytes = inputBytes;
  return result;
}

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
        window_(2 * threads) {}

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

  // The stripe `index`, once compressed; its memory is the caller's to free.
  Compressed Take(size_t index) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return results_[index].has_value(); });
    Compressed result = std::move(*results_[index]);
    results_[index].reset();
    taken_ = index + 1;
    changed_.notify_all();
    return result;
  }

 private:
  void Work() {
    for (;;) {
      size_t index;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(
            lock, [&] { return stopped_ || next_ >= stripes_.size() || next_ < taken_ + window_; });
        if (stopped_ || next_ >= stripes_.size()) return;
        index = next_++;
      }
      Compressed result =
          CompressStripe(source_, options_, stripes_[index], index + 1 == stripes_.size());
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
  size_t window_;
  size_t next_ = 0;
  size_t taken_ = 0;
  bool stopped_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::thread> workers_;
};

// A stream of one stripe in one piece: libdeflate, which does in a third of zlib's time
// what zlib does at the same level, a few per cent smaller.
bool DeflateWhole(const RowSource& source, const DeflateOptions& options,
                  const std::function<void(std::span<const uint8_t>)>& emit) {
  std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> compressor(
      libdeflate_alloc_compressor(options.level), libdeflate_free_compressor);
  if (!compressor) return false;
  size_t size = static_cast<size_t>(source.RowCount()) * source.RowBytes();
  std::vector<uint8_t> input, output;
  try {
    input.resize(size);
    output.resize(libdeflate_zlib_compress_bound(compressor.get(), size));
    source.Rows(0, source.RowCount(), input.data());
  } catch (const std::bad_alloc&) {
    return false;
  }
  size_t written =
      libdeflate_zlib_compress(compressor.get(), input.data(), size, output.data(), output.size());
  if (written == 0) return false;
  emit(std::span<const uint8_t>(output.data(), written));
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
  std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> compressor(
      libdeflate_alloc_compressor(options.level), libdeflate_free_compressor);
  if (!compressor) return false;
  std::vector<uint8_t> input, output;
  try {
    input.resize(static_cast<size_t>(rows) * rowBytes);
    output.resize(input.size() * 2 / 5);
    source.Rows((source.RowCount() - rows) / 2, rows, input.data());
  } catch (const std::bad_alloc&) {
    return false;
  }
  // libdeflate gives 0 when the output does not fit: the sample did not shrink enough.
  return libdeflate_zlib_compress(compressor.get(), input.data(), input.size(), output.data(),
                                  output.size()) != 0;
}

unsigned ThreadCount(const DeflateOptions& options, size_t stripes) {
  unsigned threads = options.threads ? options.threads : std::thread::hardware_concurrency();
  return static_cast<unsigned>(std::clamp<size_t>(stripes, 1, std::min(threads, kMaxThreads)));
}

}  // namespace

bool DeflateRows(const RowSource& source, const DeflateOptions& options,
                 const std::function<void(std::span<const uint8_t>)>& emit) {
  std::vector<Stripe> stripes = PlanStripes(source);
  if (stripes.size() == 1 || CompressesWell(source, options))
    return DeflateWhole(source, options, emit);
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
    for (size_t i = 0; i < stripes.size(); ++i)
      if (!add(pool.Take(i))) return false;
  } else {
    for (size_t i = 0; i < stripes.size(); ++i)
      if (!add(CompressStripe(source, options, stripes[i], i + 1 == stripes.size()))) return false;
  }
  EmitTrailer(adler, emit);
  return true;
}
