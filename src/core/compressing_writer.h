#pragma once
#include <QByteArray>
#include <QByteArrayView>
#include <QStringView>
#include <memory>

class QIODevice;

// The upload codec of StringHelper::compressAndBase64Encode (UTF-8, one gzip member, standard
// base64) as a stream: text goes in piece by piece and its encoding goes to a device as it comes,
// so a payload of any size is encoded in bounded memory. Raises PelmoError when the encoder or the
// device fails.
class CompressingWriter {
public:
    explicit CompressingWriter(QIODevice* out);
    ~CompressingWriter();
    CompressingWriter(const CompressingWriter&) = delete;
    CompressingWriter& operator=(const CompressingWriter&) = delete;

    // A piece of the text; a piece ends on a whole character (no lone half of a surrogate pair).
    void write(QStringView text);
    void writeUtf8(QByteArrayView utf8);
    // Ends the gzip member and writes the last base64 characters with their padding.
    void finish();
    // The text bytes (UTF-8) taken so far.
    qint64 bytesIn() const { return _in; }

private:
    void deflateSome(QByteArrayView bytes, int flush);
    void encode(QByteArrayView compressed, bool last);

    struct Stream;
    std::unique_ptr<Stream> _zs;
    QIODevice* _out;
    QByteArray _carry; // compressed bytes not yet a whole base64 group of three
    qint64 _in = 0;
    bool _finished = false;
};
