#include "Resources.h"

#include <BinaryData.h>

#include <map>

namespace QB
{

namespace
{

// File name (compared bytewise) to entry; built on first use, destroyed at exit.
std::map<std::string, Resource>& registry()
{
    static std::map<std::string, Resource> entries;
    return entries;
}

// Fills the registry before main() runs, so no thread of ours can race the filling.
const struct RegistryFiller
{
    RegistryFiller()
    {
        for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
        {
            auto& entry = registry()[BinaryData::originalFilenames[i]];
            entry.data = BinaryData::getNamedResource(BinaryData::namedResourceList[i], entry.size);
        }
    }
} registryFiller;

} // namespace

const Resource& getResource(const std::string& fileName)
{
    return registry()[fileName];
}

} // namespace QB
