/*
 * Maps a SIMD level to the feed, key and dither functions that serve it.
 */
#include "color/ColorForms.h"

namespace zarpcolor {

Forms ChooseForms(simd::Level level) {
  using simd::Level;
  Forms f{FeedPlain, KeyPlain, DitherPlain};
  // Later tests override earlier ones, so Level values must ascend; Avx512 ends with FeedScalar,
  // KeyAvx512 and DitherAvx2.
  if (level >= Level::Scalar) f = {FeedScalar, KeyPlain, DitherScalar};
#if defined(__x86_64__) || defined(__i386__)
  if (level >= Level::Sse2) f = {f.feed, KeySse2, DitherSse2};
  if (level >= Level::Avx2) f = {f.feed, KeyAvx2, DitherAvx2};
  if (level >= Level::Avx512) f = {f.feed, KeyAvx512, DitherAvx2};
#endif
  return f;
}

}  // namespace zarpcolor
