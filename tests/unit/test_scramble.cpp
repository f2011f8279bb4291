/*
 * Checks the XOR descrambling of byte buffers, the in-place clearing of a resource's head in
 * read-only pages, and the refusal of bad resource lookups. Clear bytes come from pattern(), are
 * scrambled with the same function that clears them, and go into pages through fill(). The store
 * keeps a cleared length for each address, so successive calls on one block build on each other
 * and every head test takes its own block.
 */
#include "base/resource_store.h"
#include "base/scramble.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <vector>

namespace {

// Gives 3, 10, 17 and so on, repeating after 256 bytes; neighbours differ, so shifted bytes show
// up.
std::vector<std::uint8_t> pattern(std::size_t n) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return v;
}

// Pages of our own, like the resource pages of the image. They are never
// freed: the store remembers cleared resources by address, and image pages
// never move, so a test must not hand it a reused address either.
struct Pages {
    explicit Pages(std::size_t n) : size(n) {
        data = static_cast<std::uint8_t*>(VirtualAlloc(nullptr, n, MEM_COMMIT | MEM_RESERVE, PAGE_READONLY));
    }
    // The pages are read-only, so writing needs the protection lifted for a moment. v must not be
    // longer than size, as the copy is bounded by v alone.
    void fill(const std::vector<std::uint8_t>& v) {
        DWORD old;
        VirtualProtect(data, size, PAGE_READWRITE, &old);
        std::copy(v.begin(), v.end(), data);
        VirtualProtect(data, size, PAGE_READONLY, &old);
    }
    std::uint8_t* data;
    std::size_t size;
};

}  // namespace

TEST(Scramble, IsItsOwnInverseAndWrapsEvery1024Bytes) {
    // 3000 bytes take two full passes of the table and 952 bytes of a third.
    auto v = pattern(3000);
    const auto original = v;
    EXPECT_EQ(zep::descramble(v.data(), static_cast<std::int32_t>(v.size())), 3000);
    for (std::size_t i = 0; i < v.size(); ++i)
        ASSERT_EQ(v[i], original[i] ^ zep::kScrambleTable[i % 1024]) << "byte " << i;
    zep::descramble(v.data(), static_cast<std::int32_t>(v.size()));
    EXPECT_EQ(v, original);
}

TEST(Scramble, NonPositiveLengthDoesNothing) {
    auto v = pattern(16);
    const auto original = v;
    EXPECT_EQ(zep::descramble(v.data(), 0), 0);
    EXPECT_EQ(zep::descramble(v.data(), -5), 0);
    EXPECT_EQ(v, original);
}

TEST(DescrambleHead, ClearsTheHeadInReadOnlyPagesAndRestoresProtection) {
    // The 5120-byte head ends 1024 bytes into the second page, so clearing crosses a page border.
    const std::size_t n = 3 * 4096;
    Pages pages(n);
    auto clear = pattern(n);
    auto scrambled = clear;
    zep::descramble(scrambled.data(), 5120);
    pages.fill(scrambled);

    ASSERT_TRUE(zep::descramble_head(pages.data, static_cast<std::uint32_t>(n), 0));  // 0 means 5120
    EXPECT_TRUE(std::equal(clear.begin(), clear.end(), pages.data));
    MEMORY_BASIC_INFORMATION info{};
    VirtualQuery(pages.data, &info, sizeof info);
    EXPECT_EQ(info.Protect, static_cast<DWORD>(PAGE_READONLY));

    // Served a second time: it stays clear instead of being scrambled again.
    ASSERT_TRUE(zep::descramble_head(pages.data, static_cast<std::uint32_t>(n), 5120));
    // A second XOR would bring the scrambled bytes back.
    EXPECT_TRUE(std::equal(clear.begin(), clear.end(), pages.data));
    EXPECT_EQ(zep::cleared_length(pages.data), 5120u);
}

TEST(DescrambleHead, ShortResourceIsClearedWholeAndNothingBeyond) {
    Pages pages(4096);
    auto clear = pattern(4096);
    auto stored = clear;
    // Bytes from 100 on are stored clear, so a head not cut to the resource's size would scramble
    // them.
    zep::descramble(stored.data(), 100);  // a 100-byte resource followed by other bytes
    pages.fill(stored);
    ASSERT_TRUE(zep::descramble_head(pages.data, 100, 5120));
    EXPECT_TRUE(std::equal(clear.begin(), clear.end(), pages.data));
}

TEST(DescrambleHead, LongerHeadLaterClearsOnlyTheRest) {
    const std::size_t n = 8192;
    Pages pages(n);
    auto clear = pattern(n);
    auto stored = clear;
    zep::descramble(stored.data(), 6000);
    pages.fill(stored);
    ASSERT_TRUE(zep::descramble_head(pages.data, n, 1000));
    // Only bytes 1000 to 5999 are left to clear, and the table must go on at entry 1000, not start
    // again at 0.
    ASSERT_TRUE(zep::descramble_head(pages.data, n, 6000));
    EXPECT_TRUE(std::equal(clear.begin(), clear.end(), pages.data));
}

TEST(Resources, MissingResourcesAndBadIdsAreRefused) {
    const std::uint8_t* data = nullptr;
    std::uint32_t size = 0;
    EXPECT_FALSE(zep::load_resource_head("NO_SUCH", "SCRIPT", 5120, &data, &size));
    // 65536 is the first number that does not fit a 16-bit resource id.
    EXPECT_FALSE(zep::find_numbered_resource(GetModuleHandleW(nullptr), 65536, "APP", &data, &size));
    EXPECT_FALSE(zep::find_numbered_resource(nullptr, 1, "APP", &data, &size));
}
