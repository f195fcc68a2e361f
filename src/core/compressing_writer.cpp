#include "core/compressing_writer.h"

#include "core/errors.h"

#include <QIODevice>
#include <zlib.h>

namespace {
// The settings of StringHelper::gzip, so both give the same member.
constexpr int kGzipWindow = 15 + 16;
constexpr int kLevel = 6;
constexpr int kMemLevel = 8;
constexpr qsizetype kOutChunk = 256 * 1024;
// Small pieces (an answer comes a row at a time) are gathered up to this before the encoder sees
// them: one call of the encoder per piece cost more than the encoding itself.
constexpr qsizetype kInGather = 64 * 1024;
} // namespace

struct CompressingWriter::Stream {
    z_stream zs{};
    QByteArray out;      // the encoder's output, made once
    QByteArray gathered; // text not handed to the encoder yet
};

CompressingWriter::CompressingWriter(QIODevice* out) : _zs(std::make_unique<Stream>()), _out(out) {
    if (deflateInit2(&_zs->zs, kLevel, Z_DEFLATED, kGzipWindow, kMemLevel, Z_DEFAULT_STRATEGY) != Z_OK)
        throw PelmoError(QStringLiteral("Could not start the gzip encoder"));
    _zs->out.resize(kOutChunk);
    _zs->gathered.reserve(kInGather);
}

CompressingWriter::~CompressingWriter() {
    deflateEnd(&_zs->zs);
}

void CompressingWriter::write(QStringView text) {
    writeUtf8(text.toUtf8());
}

void CompressingWriter::writeUtf8(QByteArrayView utf8) {
    if (_finished)
        throw PelmoError(QStringLiteral("The payload was already finished"));
    _in += utf8.size();
    QByteArray& gathered = _zs->gathered;
    if (gathered.size() + utf8.size() <= kInGather) {
        gathered.append(utf8);
        return;
    }
    if (!gathered.isEmpty()) {
        deflateSome(gathered, Z_NO_FLUSH);
        gathered.clear();
    }
    if (utf8.size() < kInGather) {
        gathered.append(utf8);
        return;
    }
    // zlib counts in 32 bits: long pieces go in parts.
    constexpr qsizetype kInChunk = 1 << 30;
    for (qsizetype at = 0; at < utf8.size(); at += kInChunk)
        deflateSome(utf8.sliced(at, qMin(kInChunk, utf8.size() - at)), Z_NO_FLUSH);
}

void CompressingWriter::finish() {
    if (_finished)
        return;
    if (!_zs->gathered.isEmpty()) {
        deflateSome(_zs->gathered, Z_NO_FLUSH);
        _zs->gathered.clear();
    }
    deflateSome({}, Z_FINISH);
    encode({}, true);
    _finished = true;
}

void CompressingWriter::deflateSome(QByteArrayView bytes, int flush) {
    z_stream& zs = _zs->zs;
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    zs.avail_in = uInt(bytes.size());
    QByteArray& out = _zs->out;
    for (;;) {
        zs.next_out = reinterpret_cast<Bytef*>(out.data());
        zs.avail_out = uInt(out.size());
        const int rc = deflate(&zs, flush);
        if (rc == Z_STREAM_ERROR)
            throw PelmoError(QStringLiteral("gzip compression failed"));
        const qsizetype produced = out.size() - qsizetype(zs.avail_out);
        if (produced > 0)
            encode(QByteArrayView(out.constData(), produced), false);
        if (flush == Z_FINISH ? rc == Z_STREAM_END : (zs.avail_in == 0 && zs.avail_out != 0))
            return;
    }
}

void CompressingWriter::encode(QByteArrayView compressed, bool last) {
    _carry.append(compressed);
    const qsizetype whole = last ? _carry.size() : _carry.size() / 3 * 3;
    if (whole == 0)
        return;
    const QByteArray text = QByteArray::fromRawData(_carry.constData(), whole).toBase64();
    if (_out->write(text) != text.size())
        throw PelmoError(QStringLiteral("The payload could not be written: ") + _out->errorString());
    _carry.remove(0, whole);
}
