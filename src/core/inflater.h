#pragma once
#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>

// A zlib stream inflated as its compressed bytes come. Each piece of output (at most 64 KiB) goes
// to the sink before the next is made, so a limit on what the sink takes bounds the memory, whatever
// the stream would expand to.
class Inflater {
public:
    // Takes a piece of output; false stops the inflating.
    using Sink = std::function<bool(const char* data, qsizetype n)>;
    enum class Fed {
        NeedsMore, // every byte was taken; the stream goes on
        Ended,     // the stream is complete; bytes after its end are ignored
        Stopped,   // the sink said stop
        Damaged,   // see damage()
    };

    Inflater();
    ~Inflater();
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    // windowBits as zlib's inflateInit2 takes them: 15 + 16 gzip, 15 + 32 gzip or zlib, 15 zlib,
    // -15 bare deflate. False when zlib cannot start.
    bool start(int windowBits);
    bool started() const;
    bool ended() const;

    Fed feed(const char* data, qsizetype n, const Sink& sink);
    // zlib's account of the damage.
    QString damage() const;

private:
    struct State;
    std::unique_ptr<State> d;
};
