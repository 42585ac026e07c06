// Remapping a frame's drawn pixels to palette indices, with an ordered
// dither that stays put.
//
// Each pixel is a mix of two palette colours: the nearest one, and, among
// that one's closest neighbours in the palette, the nearest to the pixel's
// colour pushed on past it by its error (the colour on the far side of the
// pixel). The share of the second colour that puts
// the mix's mean on the pixel (its error projected on the line between the
// two) is compared with a blue-noise threshold at the pixel's place in the
// frame (fine/BlueNoise.h): below it, the second colour is drawn. A smooth
// gradient so becomes a fine, even grain whose mean follows the gradient,
// instead of flat bands with hard edges.
//
// Ordered, not diffused, so that it does not crawl: the index a pixel gets
// depends only on its colour, its place and the palette, never on its
// neighbours. The same input pixel gives the same index in every frame,
// whatever the frame draws around it; pixels a frame leaves transparent
// keep what they showed. Error diffusion would carry a change, or a crop's
// edge, on into pixels that did not change, and its patterns compress
// worse.
//
// The dither's strength follows the quality, and the palette's error at
// the pixel against the picture's own noise around it (DitherShare in
// fine/Smoothness.h): full on smooth areas, none in grain, texture and at
// edges, where the noise dithers already, and none within two levels of
// the nearest colour (a flat band that close is no band a viewer sees). A colour that is in the
// palette exactly takes that colour, so flat graphics get no noise.
#pragma once

#include <cstdint>

#include "fine/Palette.h"
#include "fine/Rect.h"
#include "simd/SimdLevel.h"

namespace fine {

// Writes rect.w × rect.h indices to `out` (rows in the frame's order). Where
// `mask` (rect.w × rect.h, may be null for "all") is 0 the index is
// kTransparentIndex. `strength` runs from 0 (nearest colour only) to 256
// (the full mix); `activity` (rect.w × rect.h, an ActivityMap; may be
// null for "no noise anywhere") scales it per pixel. `level`: the fast
// paths' (every level gives the same indices).
void Remap(const uint8_t* frame, int32_t frameWidth, const Rect& rect, const uint8_t* mask,
           const Palette& palette, int strength, uint8_t* out, const uint8_t* activity = nullptr,
           simd::Level level = simd::Active());

}  // namespace fine
