#pragma once

#include <string>

namespace QB
{

// One embedded file: its size and its bytes. The bytes are static and never freed or copied.
struct Resource
{
    int size = 0;
    const char* data = nullptr;
};

// The embedded file with this name, e.g. "back-button.png". An unknown name gets an empty entry
// (size 0, no bytes), which callers treat as a missing resource. The registry is filled during
// static initialisation; looking up an unknown name inserts into it, so keep such lookups on one
// thread (the message thread).
const Resource& getResource(const std::string& fileName);

} // namespace QB
