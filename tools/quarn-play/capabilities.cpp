/*
 * Asks a render which sample formats, rates and layouts it supports and which of each it is
 * configured with, and prints both as text. readCapabilities fills one record with three list
 * queries and then three reads of the render's config object. printCapabilities works from that
 * record alone, so it needs no render. Queries that fail leave empty lists or zeros and are not
 * reported.
 */
#include "capabilities.h"

#include <cstdio>
#include <string>

#include "sample_format.h"

namespace {

std::vector<int32_t> supportedValues(Rondo::IAudioRender* render, int32_t key) {
    // The first call passes no buffer and only learns the count, and the second fills a buffer of
    // that size. The loop uses the count as the second call left it.
    int32_t count = 0;
    if (render->getSupportedValues(key, nullptr, &count) != 0 || count <= 0) {
        return {};
    }
    std::vector<Zentra::ConfigValue> entries(static_cast<size_t>(count));
    if (render->getSupportedValues(key, entries.data(), &count) != 0) {
        return {};
    }
    std::vector<int32_t> values;
    for (int32_t k = 0; k < count; ++k) {
        values.push_back(entries[static_cast<size_t>(k)].i32);
    }
    return values;
}

int32_t currentValue(Zentra::IConfig* config, int32_t key) {
    // Stays 0 when the key cannot be read, since the call's result is not looked at.
    int32_t value = 0;
    config->getValue(key, &value);
    return value;
}

template <typename Words>
void printList(const char* title, const std::vector<int32_t>& values, Words words) {
    std::string line = title;
    for (size_t k = 0; k < values.size(); ++k) {
        line += (k == 0 ? " " : ", ") + words(values[k]);
    }
    if (values.empty()) {
        line += " none";
    }
    std::printf("%s\n", line.c_str());
}

}  // namespace

Capabilities readCapabilities(Rondo::IAudioRender* render) {
    Capabilities capabilities;
    capabilities.sampleFormats = supportedValues(render, Zentra::kKeySampleFormat);
    capabilities.sampleRates = supportedValues(render, Zentra::kKeySampleRate);
    capabilities.layouts = supportedValues(render, Zentra::kKeyLayout);
    Zentra::IConfig* config = nullptr;
    if (render->getConfig(&config) == 0 && config != nullptr) {
        capabilities.defaultFormat = currentValue(config, Zentra::kKeySampleFormat);
        capabilities.defaultRate = currentValue(config, Zentra::kKeySampleRate);
        capabilities.defaultLayout = currentValue(config, Zentra::kKeyLayout);
        // Gives back the reference that getConfig handed out, once the three values are copied.
        config->release();
    }
    return capabilities;
}

void printCapabilities(const Capabilities& capabilities) {
    std::printf("device format: %s\n",
                formatWords(capabilities.defaultFormat, capabilities.defaultRate,
                            static_cast<uint32_t>(capabilities.defaultLayout))
                    .c_str());
    printList("sample formats:", capabilities.sampleFormats, sampleFormatWords);
    printList("sample rates:", capabilities.sampleRates,
              [](int32_t rate) { return std::to_string(rate) + " Hz"; });
    printList("layouts:", capabilities.layouts, [](int32_t layout) {
        return layoutWords(static_cast<uint32_t>(layout)) + " [" + std::to_string(layout) + "]";
    });
}
