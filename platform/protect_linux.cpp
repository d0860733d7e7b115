// The master key lives in the Secret Service's default collection; blobs are sealed with it by
// libsodium (nonce || secretbox). Nothing here ever prompts: a locked or missing collection fails.
#include "platform/protect.h"

#include "quoraxlib/gobject_ptr_glib.h"

#include <libsecret/secret.h>
#include <sodium.h>

#include <cerrno>
#include <cstring>

namespace desktop {

using quoraxlib::GErrorOut;
using quoraxlib::GObjectPtr;

namespace {

constexpr size_t kKeySize = crypto_secretbox_KEYBYTES;
constexpr size_t kNonceSize = crypto_secretbox_NONCEBYTES;
constexpr const char* kKeyContentType = "application/octet-stream";

const SecretSchema* masterKeySchema() {
    static const SecretSchema schema = {
        "com.quorax.Pavo.MasterKey",
        SECRET_SCHEMA_NONE,
        {
            {"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return &schema;
}

// The key bytes, wiped when they go out of scope.
class MasterKey {
public:
    MasterKey() { sodium_mlock(bytes_, sizeof bytes_); }
    MasterKey(const MasterKey&) = delete;
    MasterKey& operator=(const MasterKey&) = delete;
    ~MasterKey() { sodium_munlock(bytes_, sizeof bytes_); }
    unsigned char* data() { return bytes_; }

private:
    unsigned char bytes_[kKeySize];
};

struct HashTableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct SecretValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
struct ItemListFree {
    void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};

std::unique_ptr<GHashTable, HashTableUnref> keyAttributes() {
    return std::unique_ptr<GHashTable, HashTableUnref>(
        secret_attributes_build(masterKeySchema(), "purpose", "credentials", nullptr));
}

// The unlocked default collection, or null with `error` set.
GObjectPtr<SecretCollection> defaultCollection(unsigned& error) {
    GErrorOut gerror;
    GObjectPtr<SecretService> service(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, gerror.out()));
    if (!service) {
        error = static_cast<unsigned>(gerror.code());
        return nullptr;
    }
    GObjectPtr<SecretCollection> collection(secret_collection_for_alias_sync(
        service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, gerror.out()));
    if (!collection) {
        error = gerror ? static_cast<unsigned>(gerror.code()) : ENOENT;
        return nullptr;
    }
    if (secret_collection_get_locked(collection.get())) {
        error = EACCES;
        return nullptr;
    }
    return collection;
}

enum class Lookup { Found, Missing, Failed };

// Two processes may create a key at once on first use; both then settle on the oldest item.
Lookup findKey(SecretCollection* collection, MasterKey& key, unsigned& error) {
    GErrorOut gerror;
    auto attributes = keyAttributes();
    std::unique_ptr<GList, ItemListFree> items(secret_collection_search_sync(
        collection, masterKeySchema(), attributes.get(),
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), nullptr, gerror.out()));
    if (gerror) {
        error = static_cast<unsigned>(gerror.code());
        return Lookup::Failed;
    }
    SecretItem* oldest = nullptr;
    for (GList* it = items.get(); it; it = it->next) {
        auto* item = static_cast<SecretItem*>(it->data);
        if (!oldest || secret_item_get_created(item) < secret_item_get_created(oldest))
            oldest = item;
    }
    if (!oldest)
        return Lookup::Missing;
    if (secret_item_get_locked(oldest)) {
        error = EACCES;
        return Lookup::Failed;
    }
    std::unique_ptr<SecretValue, SecretValueUnref> value(secret_item_get_secret(oldest));
    gsize length = 0;
    const gchar* bytes = value ? secret_value_get(value.get(), &length) : nullptr;
    if (!bytes || length != kKeySize) {
        error = EINVAL;
        return Lookup::Failed;
    }
    std::memcpy(key.data(), bytes, kKeySize);
    return Lookup::Found;
}

bool createKey(SecretCollection* collection, unsigned& error) {
    MasterKey fresh;
    randombytes_buf(fresh.data(), kKeySize);
    std::unique_ptr<SecretValue, SecretValueUnref> value(
        secret_value_new(reinterpret_cast<const gchar*>(fresh.data()), kKeySize, kKeyContentType));
    sodium_memzero(fresh.data(), kKeySize);
    GErrorOut gerror;
    auto attributes = keyAttributes();
    // The label is the description the user sees beside the item in a keyring manager.
    GObjectPtr<SecretItem> item(secret_item_create_sync(collection, masterKeySchema(), attributes.get(),
                                                        "PAVO CREDENTIALS", value.get(), SECRET_ITEM_CREATE_NONE,
                                                        nullptr, gerror.out()));
    if (!item) {
        error = static_cast<unsigned>(gerror.code());
        return false;
    }
    return true;
}

bool loadKey(MasterKey& key, bool createIfMissing, unsigned& error) {
    if (sodium_init() < 0) {
        error = ENOMEM;
        return false;
    }
    auto collection = defaultCollection(error);
    if (!collection)
        return false;
    switch (findKey(collection.get(), key, error)) {
        case Lookup::Found: return true;
        case Lookup::Failed: return false;
        case Lookup::Missing: break;
    }
    if (!createIfMissing) {
        error = ENOENT;
        return false;
    }
    if (!createKey(collection.get(), error))
        return false;
    return findKey(collection.get(), key, error) == Lookup::Found;
}

}  // namespace

bool protectData(const Bytes& plain, Bytes& sealed, unsigned& error) {
    MasterKey key;
    if (!loadKey(key, true, error))
        return false;
    Bytes out(kNonceSize + crypto_secretbox_MACBYTES + plain.size());
    randombytes_buf(out.data(), kNonceSize);
    crypto_secretbox_easy(out.data() + kNonceSize, plain.data(), plain.size(), out.data(), key.data());
    sealed = std::move(out);
    return true;
}

bool unprotectData(const Bytes& sealed, Bytes& plain) {
    if (sealed.size() < kNonceSize + crypto_secretbox_MACBYTES)
        return false;
    MasterKey key;
    unsigned error = 0;
    if (!loadKey(key, false, error))
        return false;
    const size_t cipherSize = sealed.size() - kNonceSize;
    // One spare byte keeps data() valid for an empty plain text.
    Bytes out(cipherSize - crypto_secretbox_MACBYTES + 1);
    if (crypto_secretbox_open_easy(out.data(), sealed.data() + kNonceSize, cipherSize, sealed.data(), key.data()) != 0)
        return false;
    out.pop_back();
    plain = std::move(out);
    return true;
}

void wipeBytes(Bytes& bytes) {
    if (!bytes.empty())
        sodium_memzero(bytes.data(), bytes.size());
}

}  // namespace desktop
