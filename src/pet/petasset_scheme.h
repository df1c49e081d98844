// The petasset URL scheme: how the pages of the two windows load pet images. Pages address
// "petasset://localhost/<hash>.webp" (the http(s)://petasset.localhost form is accepted too),
// optionally with "?retry=<n>" when they load an image again after a failure. Only the two
// program windows, only GET and HEAD, only images of the manifest; answers carry statuses and
// empty bodies only, never a failure text. A GET is served from the verified cache, downloading
// the image first when needed; a HEAD is answered from the manifest alone.
//
// The address is checked byte for byte, never normalised: a second spelling of an address
// (a port, another case, a folder) would be a second cache key in the web view.
#pragma once

#include "pet/pet_asset_state.h"
#include "platform/shell.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::pet {

inline constexpr std::string_view k_petasset_scheme = "petasset";

// Every answer of the scheme, built the same way: the headers in a fixed order, an image type
// and a year's immutable caching for a 200, plain text and no caching otherwise.
platform::SchemeResponse build_petasset_response(int status, std::string body,
                                                 std::uint64_t content_length);

// What a request comes to before any cache or network work.
struct PetassetDecision {
    int status = 0;                   // the answer, unless `fetch` is set
    std::optional<std::string> fetch; // a GET of this listed hash: the answer waits for it
    std::uint64_t content_length = 0; // a HEAD's 200: the manifest size
};

// The checks in order: window, method, body and scheme, origin, query, path, state, manifest.
// `state` is null until the setup hook has registered it.
PetassetDecision decide_petasset_request(const platform::SchemeRequest& request,
                                         const PetAssetState* state);

// The shell's handler: answers at once except for a valid GET, which runs its fetch as a task
// of its own and answers when it ends.
void handle_petasset_request(platform::Shell& shell, platform::SchemeRequest request,
                             platform::SchemeResponder responder);

} // namespace orvane::pet
