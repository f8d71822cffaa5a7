/*
 * Derives the four-word check phrase. It joins the device public key, the credential id and the
 * key's canonical text with '|', hashes the result with SHA-256, and lets each of the first four
 * digest bytes pick a word from a fixed 256-word table. The same inputs always give the same
 * phrase, which is what lets two sides compare it.
 */
#include "phrase/phrase.h"

#include "base/sha256.h"

namespace orvane::phrase {

// The table has exactly 256 entries, so every byte value from 0 to 255 is a valid index.
// Reordering or replacing a word changes the phrase produced for the same inputs.
const std::array<std::string_view, 256> kWords = {
    "able", "acid", "aged", "also", "area", "army", "away", "baby", "back", "ball", "band", "bank",
    "base", "bath", "bear", "beat", "bell", "belt", "best", "bird", "blue", "boat", "body", "bone",
    "book", "born", "both", "bowl", "burn", "busy", "cake", "call", "calm", "camp", "card", "care",
    "cart", "case", "cash", "cave", "cell", "chef", "city", "clay", "club", "coal", "coat", "code",
    "coin", "cold", "cook", "cool", "copy", "corn", "cost", "crew", "crop", "cube", "cure", "dark",
    "data", "date", "dawn", "deal", "deep", "deer", "desk", "dial", "dish", "dock", "door", "dove",
    "draw", "drum", "duck", "dust", "east", "easy", "echo", "edge", "face", "fact", "fair", "farm",
    "fast", "fern", "film", "fire", "fish", "five", "flag", "flat", "foam", "fold", "food", "foot",
    "fork", "form", "four", "free", "frog", "fuel", "full", "game", "gate", "gift", "glow", "goal",
    "gold", "good", "gray", "grid", "grow", "hall", "hand", "harp", "hawk", "head", "heat", "herb",
    "hero", "hill", "home", "hook", "hope", "horn", "huge", "idea", "iron", "item", "jade", "jazz",
    "join", "jump", "keen", "kind", "king", "kite", "knee", "knot", "lake", "lamp", "land", "lane",
    "last", "leaf", "lime", "line", "lion", "list", "loaf", "lock", "loft", "long", "loop", "lush",
    "mail", "main", "mask", "meal", "mild", "milk", "mint", "mist", "moon", "moss", "move", "nest",
    "news", "nice", "note", "oak",  "open", "oval", "page", "palm", "park", "path", "peak", "pear",
    "pine", "pink", "plan", "plum", "pond", "port", "pull", "pure", "quiz", "race", "rain", "ramp",
    "reef", "rest", "rice", "ring", "road", "rock", "roof", "room", "rope", "rose", "ruby", "safe",
    "sail", "salt", "sand", "seal", "seed", "shoe", "silk", "sing", "site", "snow", "soap", "sofa",
    "soil", "song", "soup", "star", "step", "surf", "swan", "tail", "tall", "team", "tent", "tide",
    "tile", "time", "toad", "tool", "town", "tree", "trip", "tune", "twin", "vase", "vest", "view",
    "vine", "wave", "west", "wide", "wind", "wing", "wise", "wolf", "wood", "wool", "yard", "year",
    "yoga", "zero", "zinc", "zone",
};

std::string Phrase(std::string_view device_public_key, std::string_view credential_id,
                   const Key& key) {
  // For example, device "ab" and credential "c" give "ab|c|" followed by the key text, such as
  // "OKP|crv|x".
  std::string message(device_public_key);
  message += '|';
  message += credential_id;
  message += '|';
  message += key.text();
  Sha256Digest digest = Sha256(message);
  std::string out;
  // Only digest bytes 0 to 3 are used, which gives 256^4 (about 4.3 billion) possible phrases; the
  // other 28 bytes play no part.
  for (int i = 0; i < 4; ++i) {
    if (i) out += ' ';
    // Each digest byte is used directly as an index: a byte of 37 picks kWords[37].
    out += kWords[digest[i]];
  }
  return out;
}

}  // namespace orvane::phrase
