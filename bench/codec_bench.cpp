// Payload codec throughput on a 10 MB record text, next to raw zlib on the same bytes.
#include "bench_main.h"
#include "core/record_text.h"
#include "core/string_helper.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

namespace {

// Measures how fast StringHelper packs and unpacks record text, with bare zlib doing the matching
// work beside it. The inputs form a chain of static values, each built once on first use: the
// text, its UTF-8 bytes, the gzip of those bytes and the base64 payload. Each benchmark fetches
// its input before the timed loop, so building it is not measured, and ends in report, which rates
// both directions by the uncompressed size.
constexpr qsizetype kTextBytes = 10 * 1000 * 1000;

// Visit-like records with accents, numbers and dates, until the UTF-8 text reaches 10 MB.
const QString& recordText() {
    static const QString text = [] {
        RecordWriter w;
        qsizetype bytes = 0;
        for (qint64 i = 0; bytes < kTextBytes; ++i) {
            RecordWriter r;
            r.addInt(1000 + i)
                .addText(QStringLiteral("Visita de reposición en góndola %1, señalización y pingüinos")
                             .arg(i % 977))
                .addInt(i % 13)
                .addText(QStringLiteral("05/%1/2024 08:%2")
                             .arg(1 + i % 28, 2, 10, QLatin1Char('0'))
                             .arg(i % 60, 2, 10, QLatin1Char('0')))
                .addReal(4.0 + double(i % 1000) / 7.0)
                .addReal(-74.0 - double(i % 4001) / 1e4)
                .addBool(i % 2 == 0, QStringLiteral("true"), QStringLiteral("false"));
            const QString rec = r.toString();
            // Counted in UTF-8 bytes, as an accented letter takes two of them but one QString
            // character; the loop ends with the record that reaches the limit.
            bytes += rec.toUtf8().size();
            w.addRaw(rec.chopped(RecordText::separator.size()));
        }
        return w.toString();
    }();
    return text;
}

const QByteArray& utf8() {
    static const QByteArray bytes = recordText().toUtf8();
    return bytes;
}

const QByteArray& gzipBytes() {
    static const QByteArray gz = StringHelper::gzip(utf8());
    return gz;
}

// Payload layout: the uncompressed size in four bytes, lowest first, then the gzip stream, all in
// base64. A size of 10,000,000 (0x989680) gives the bytes 80 96 98 00.
const QString& serverPayload() {
    static const QString payload = [] {
        const quint32 n = quint32(utf8().size());
        QByteArray b;
        b.append(char(n & 0xFF))
            .append(char((n >> 8) & 0xFF))
            .append(char((n >> 16) & 0xFF))
            .append(char(n >> 24));
        b.append(gzipBytes());
        return QString::fromLatin1(b.toBase64());
    }();
    return payload;
}

// Rates count uncompressed bytes, so packing and unpacking compare directly. The ratio is that of
// StringHelper's gzip in every benchmark, the raw zlib ones too: 2 MB from 10 MB would show 0.2.
void report(benchmark::State& state) {
    const double bytes = double(state.iterations()) * double(utf8().size());
    state.SetBytesProcessed(int64_t(bytes));
    state.counters["MB"] = benchmark::Counter(bytes / 1e6, benchmark::Counter::kIsRate);
    state.counters["ratio"] = double(gzipBytes().size()) / double(utf8().size());
}

void BM_CompressAndBase64Encode(benchmark::State& state) {
    const QString& text = recordText();
    for (auto _ : state)
        benchmark::DoNotOptimize(StringHelper::compressAndBase64EncodeSync(text));
    report(state);
}

void BM_RawZlibGzip(benchmark::State& state) {
    const QByteArray& in = utf8();
    QByteArray out;
    for (auto _ : state) {
        z_stream zs{};
        // 15 is the largest window (32 KB); adding 16 selects a gzip wrapper instead of a zlib
        // one.
        deflateInit2(&zs, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
        // Room for the worst case lets one deflate call with Z_FINISH write the whole stream.
        out.resize(qsizetype(deflateBound(&zs, uLong(in.size()))));
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.constData()));
        zs.avail_in = uInt(in.size());
        zs.next_out = reinterpret_cast<Bytef*>(out.data());
        zs.avail_out = uInt(out.size());
        deflate(&zs, Z_FINISH);
        deflateEnd(&zs);
        benchmark::DoNotOptimize(out.data());
    }
    report(state);
}

void BM_DecompressString(benchmark::State& state) {
    const QString& payload = serverPayload();
    // Checked once, outside the timing: a payload that does not give the text back marks the run
    // as failed.
    if (StringHelper::decompressString(payload) != recordText())
        state.SkipWithError("round trip differs");
    for (auto _ : state)
        benchmark::DoNotOptimize(StringHelper::decompressString(payload));
    report(state);
}

void BM_RawZlibInflate(benchmark::State& state) {
    const QByteArray& in = gzipBytes();
    // The size of the result is known, so one buffer serves every iteration and a single inflate
    // call has room for all of it.
    QByteArray out(utf8().size(), '\0');
    for (auto _ : state) {
        z_stream zs{};
        inflateInit2(&zs, 15 + 16);
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.constData()));
        zs.avail_in = uInt(in.size());
        zs.next_out = reinterpret_cast<Bytef*>(out.data());
        zs.avail_out = uInt(out.size());
        inflate(&zs, Z_FINISH);
        inflateEnd(&zs);
        benchmark::DoNotOptimize(out.data());
    }
    report(state);
}

} // namespace

BENCHMARK(BM_CompressAndBase64Encode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawZlibGzip)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecompressString)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawZlibInflate)->Unit(benchmark::kMillisecond);

int benchMain(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
