// XMP metadata: the parsed packet and the metadata rules.
#pragma once

namespace lorvex {

// The facts taken from one parsed XMP packet.
struct XmpMetadata {};

}  // namespace lorvex
