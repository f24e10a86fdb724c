#pragma once
// What an upload's source may offer beyond its bytes.

namespace kestrin::remote {

// Implemented by the stream buffer of an upload that reads a regular file:
// a plain data connection then has the system send the file (sendfile),
// without its bytes passing through the engine's memory.
class FileSource {
public:
    // The open file, positioned where the stream is with nothing read
    // ahead; -1 when it cannot be offered.
    virtual int file_descriptor() const = 0;

protected:
    ~FileSource() = default;
};

}  // namespace kestrin::remote
