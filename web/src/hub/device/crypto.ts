// The hub's cryptography in a page: HKDF-SHA256, AES-256-GCM, SHA-256 and
// HMAC-SHA256, from the page's WebCrypto where it exists and from the
// audited pure-script @noble ciphers and hashes otherwise.
//
// WebCrypto (crypto.subtle) exists only in secure contexts; a kitchen tablet
// that opens its page over plain http from a LAN address has none, so the
// same operations must work without it. Both back ends give the same bytes
// (crypto.test.ts checks both against the protocol vectors). Random bytes
// come from crypto.getRandomValues, which every page has.
import { gcm } from "@noble/ciphers/aes.js";
import { hkdf as nobleHkdf } from "@noble/hashes/hkdf.js";
import { hmac as nobleHmac } from "@noble/hashes/hmac.js";
import { sha256 as nobleSha256 } from "@noble/hashes/sha2.js";

export type Bytes = Uint8Array<ArrayBuffer>;

// An AES-256-GCM key ready for use; `open` gives null when the tag does not
// verify (the tag is checked before any plaintext is released).
export interface AeadKey {
  seal(nonce: Uint8Array, aad: Uint8Array, plaintext: Uint8Array): Promise<Bytes>;
  open(nonce: Uint8Array, aad: Uint8Array, sealed: Uint8Array): Promise<Bytes | null>;
}

export interface HubCrypto {
  readonly kind: "webcrypto" | "noble";
  // HKDF-SHA256 with a 32-byte output.
  hkdf32(ikm: Uint8Array, salt: Uint8Array, info: Uint8Array): Promise<Bytes>;
  aesKey(raw: Uint8Array): Promise<AeadKey>;
  sha256(data: Uint8Array): Promise<Bytes>;
  hmacSha256(key: Uint8Array, data: Uint8Array): Promise<Bytes>;
}

const TAG_BYTES = 16;

function copy(bytes: Uint8Array): Bytes {
  return new Uint8Array(bytes);
}

export function webCrypto(subtle: SubtleCrypto): HubCrypto {
  return {
    kind: "webcrypto",
    async hkdf32(ikm, salt, info) {
      const base = await subtle.importKey("raw", copy(ikm), "HKDF", false, ["deriveBits"]);
      const bits = await subtle.deriveBits({ name: "HKDF", hash: "SHA-256", salt: copy(salt), info: copy(info) }, base, 256);
      return new Uint8Array(bits);
    },
    async aesKey(raw) {
      const key = await subtle.importKey("raw", copy(raw), "AES-GCM", false, ["encrypt", "decrypt"]);
      return {
        async seal(nonce, aad, plaintext) {
          const params = { name: "AES-GCM", iv: copy(nonce), additionalData: copy(aad), tagLength: 128 };
          return new Uint8Array(await subtle.encrypt(params, key, copy(plaintext)));
        },
        async open(nonce, aad, sealed) {
          if (sealed.length < TAG_BYTES) return null;
          const params = { name: "AES-GCM", iv: copy(nonce), additionalData: copy(aad), tagLength: 128 };
          try {
            return new Uint8Array(await subtle.decrypt(params, key, copy(sealed)));
          } catch {
            return null;
          }
        },
      };
    },
    async sha256(data) {
      return new Uint8Array(await subtle.digest("SHA-256", copy(data)));
    },
    async hmacSha256(keyBytes, data) {
      const key = await subtle.importKey("raw", copy(keyBytes), { name: "HMAC", hash: "SHA-256" }, false, ["sign"]);
      return new Uint8Array(await subtle.sign("HMAC", key, copy(data)));
    },
  };
}

export function nobleCrypto(): HubCrypto {
  return {
    kind: "noble",
    hkdf32(ikm, salt, info) {
      return Promise.resolve(copy(nobleHkdf(nobleSha256, ikm, salt, info, 32)));
    },
    aesKey(raw) {
      if (raw.length !== 32) return Promise.reject(new RangeError("an AES-256 key is 32 bytes"));
      const key = copy(raw);
      return Promise.resolve({
        seal(nonce, aad, plaintext) {
          return Promise.resolve(copy(gcm(key, nonce, aad).encrypt(plaintext)));
        },
        open(nonce, aad, sealed) {
          if (sealed.length < TAG_BYTES) return Promise.resolve(null);
          try {
            return Promise.resolve(copy(gcm(key, nonce, aad).decrypt(sealed)));
          } catch {
            return Promise.resolve(null);
          }
        },
      });
    },
    sha256(data) {
      return Promise.resolve(copy(nobleSha256(data)));
    },
    hmacSha256(key, data) {
      return Promise.resolve(copy(nobleHmac(nobleSha256, key, data)));
    },
  };
}

let chosen: HubCrypto | undefined;

// WebCrypto when the page has it, the pure-script back end otherwise.
export function hubCrypto(): HubCrypto {
  if (!chosen) {
    const subtle = typeof crypto !== "undefined" ? crypto.subtle : undefined;
    chosen = subtle ? webCrypto(subtle) : nobleCrypto();
  }
  return chosen;
}

export function randomBytes(length: number): Bytes {
  const bytes = new Uint8Array(length);
  crypto.getRandomValues(bytes);
  return bytes;
}
