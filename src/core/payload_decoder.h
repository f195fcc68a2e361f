#pragma once
#include <QString>
#include <QStringView>
#include <functional>
#include <memory>

// The server-to-client payload (base64 of a 4-byte little-endian length and one gzip member of
// UTF-8 text) decoded as it is read: base64 in, checked UTF-8 out (an initial byte-order mark
// dropped), in pieces, never the whole text at once. Faults raise PelmoError "An error occurred
// during decompression: ..."; so does a text announced longer than maxBytes, before anything is
// inflated.
class PayloadDecoder {
public:
    struct Limits {
        qint64 inMemoryBytes = 128ll << 20; // a payload decompressed whole (StringHelper)
        qint64 streamedBytes = 1ll << 30;   // a payload decompressed as it is read (catalogues)
    };
    static Limits& limits(); // tests lower them

    using Sink = std::function<void(const char* data, qsizetype size)>;
    PayloadDecoder(qint64 maxBytes, Sink sink);
    ~PayloadDecoder();
    PayloadDecoder(const PayloadDecoder&) = delete;
    PayloadDecoder& operator=(const PayloadDecoder&) = delete;

    void feed(QStringView base64);
    // Checks the end (length, padding, the whole member); raises as feed does.
    void finish();
    qint64 decodedBytes() const;   // the text's size so far
    qint64 announcedBytes() const; // the 4-byte length, -1 before it is read

private:
    struct State;
    std::unique_ptr<State> d;
};
