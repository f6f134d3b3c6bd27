/* The anchor for the updater benchmark: what `minisign -V` does for a prehashed signature, as the same
 * libsodium calls in a plain program. Usage: bench-minisign-verify <file> <signature file> <public key file>
 * (the key and signature files in minisign's own text form). Exit status 0 when the signature verifies. */
#include <sodium.h>
#include <stdio.h>
#include <string.h>

static int read_line(FILE* f, char* line, size_t size) {
    if (!fgets(line, (int)size, f)) return -1;
    line[strcspn(line, "\r\n")] = 0;
    return 0;
}

static int decode(const char* text, unsigned char* out, size_t want) {
    size_t got = 0;
    if (sodium_base642bin(out, want, text, strlen(text), NULL, &got, NULL, sodium_base64_VARIANT_ORIGINAL) != 0)
        return -1;
    return got == want ? 0 : -1;
}

int main(int argc, char** argv) {
    if (argc != 4 || sodium_init() < 0) return 2;
    char line[1024], trusted[1024];
    unsigned char key[42], sig[74], global[64];
    FILE* kf = fopen(argv[3], "r");
    FILE* sf = fopen(argv[2], "r");
    if (!kf || !sf) return 2;
    if (read_line(kf, line, sizeof line) || read_line(kf, line, sizeof line) || decode(line, key, sizeof key)) return 2;
    if (read_line(sf, line, sizeof line) || read_line(sf, line, sizeof line) || decode(line, sig, sizeof sig)) return 2;
    if (read_line(sf, line, sizeof line) || strncmp(line, "trusted comment: ", 17) != 0) return 2;
    strcpy(trusted, line + 17);
    if (read_line(sf, line, sizeof line) || decode(line, global, sizeof global)) return 2;
    if (memcmp(sig, "ED", 2) != 0 || memcmp(sig + 2, key + 2, 8) != 0) return 1;

    FILE* f = fopen(argv[1], "rb");
    if (!f) return 2;
    static unsigned char buffer[1 << 16];
    crypto_generichash_state state;
    crypto_generichash_init(&state, NULL, 0, 64);
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) crypto_generichash_update(&state, buffer, n);
    fclose(f);
    unsigned char hash[64];
    crypto_generichash_final(&state, hash, sizeof hash);
    if (crypto_sign_verify_detached(sig + 10, hash, sizeof hash, key + 10) != 0) return 1;

    size_t trusted_len = strlen(trusted);
    unsigned char signed_comment[64 + sizeof trusted];
    memcpy(signed_comment, sig + 10, 64);
    memcpy(signed_comment + 64, trusted, trusted_len);
    if (crypto_sign_verify_detached(global, signed_comment, 64 + trusted_len, key + 10) != 0) return 1;
    puts("Signature and comment signature verified");
    return 0;
}
