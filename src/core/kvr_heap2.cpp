// Arena allocator: first fit by address over a red-black tree of free blocks
// whose nodes live inside the free blocks themselves, so bookkeeping costs no
// memory beyond the 8-byte header of each block.
#include "kelvor/kvr_heap2.h"

#include <atomic>
#include <cstdint>

#include "kelvor/kvr_memory.h"

namespace {

// Tree node in the first 24 bytes after a free block's header. The parent word
// carries the colour in bit 0 (1 black, 0 red); nodes are 16-aligned.
struct Node {
    Node *left;
    Node *right;
    std::uintptr_t parentWord;
};

constexpr std::uintptr_t kBlack = 1;
constexpr uint32_t kInUse = 1;
// The 8-byte header and the 24-byte node add up to 32, so a block of the smallest size can still
// hold its own tree node once it is freed.
constexpr uint32_t kMinBlock = 32;
constexpr uint32_t kHeaderSize = 8;

// The address handed out for requests below one byte: in no arena, never written.
alignas(16) const unsigned char kZeroSizeSentinel[8] = {0};

inline kvr_Heap2 *asHeap(void *heap) { return static_cast<kvr_Heap2 *>(heap); }
inline unsigned char *bytes(void *p) { return static_cast<unsigned char *>(p); }
inline std::uintptr_t addr(const void *p) { return reinterpret_cast<std::uintptr_t>(p); }

inline kvr_Heap2Block *headerOf(Node *n) { return reinterpret_cast<kvr_Heap2Block *>(bytes(n) - kHeaderSize); }
inline Node *nodeOf(kvr_Heap2Block *h) { return reinterpret_cast<Node *>(bytes(h) + kHeaderSize); }
// Sizes are multiples of 16, which leaves bit 0 of the size word free for the in-use flag: a
// 112-byte block in use stores 113 and still reads as 112 here.
inline uint32_t blockSize(const kvr_Heap2Block *h) { return h->size & ~kInUse; }

// Both words must change together, because passesHeaderTest compares them; a size written alone
// would make the block look damaged.
inline void writeSize(kvr_Heap2Block *h, uint32_t sizeWord) {
    h->size = sizeWord;
    h->check = sizeWord ^ KVR_HEAP2_CHECK_XOR;
}

// Bits 1 to 3 must be clear, since sizes are multiples of 16 and bit 0 is the flag. A stray write
// that changes just one of the two words breaks their match.
inline bool passesHeaderTest(const kvr_Heap2Block *h) {
    return (h->size & 0xEu) == 0 && h->check == (h->size ^ KVR_HEAP2_CHECK_XOR);
}

inline Node *parentOf(const Node *n) { return reinterpret_cast<Node *>(n->parentWord & ~kBlack); }
// A missing child counts as black, so the fix-up loops can test uncles and nephews without a null
// check.
inline bool isBlack(const Node *n) { return n == nullptr || (n->parentWord & kBlack) != 0; }
inline bool isRed(const Node *n) { return !isBlack(n); }
// Replaces only the address part and keeps the colour of n, so rotations move nodes without
// recolouring them. A null p makes n the root.
inline void setParent(Node *n, Node *p) { n->parentWord = addr(p) | (n->parentWord & kBlack); }
inline void setBlack(Node *n) { n->parentWord |= kBlack; }
inline void setRed(Node *n) { n->parentWord &= ~kBlack; }
inline void copyColour(Node *to, const Node *from) {
    to->parentWord = (to->parentWord & ~kBlack) | (from->parentWord & kBlack);
}

inline Node *&rootOf(kvr_Heap2 *heap) { return reinterpret_cast<Node *&>(heap->root); }

// Points the link that leads to `old` (its parent's child pointer, or the root)
// at `replacement`.
void replaceChildLink(kvr_Heap2 *heap, Node *parent, Node *old, Node *replacement) {
    if (parent == nullptr) {
        rootOf(heap) = replacement;
    } else if (parent->left == old) {
        parent->left = replacement;
    } else {
        parent->right = replacement;
    }
}

// `fresh` takes over the place of `old` (children, parent, colour); used when a
// block is split or grows into its free neighbour, which keeps the address order.
void takePlace(kvr_Heap2 *heap, Node *old, Node *fresh) {
    fresh->left = old->left;
    fresh->right = old->right;
    fresh->parentWord = old->parentWord;
    // The fresh node has another address, so the link from above and the parent words of both
    // children must be redirected; otherwise they would lead into memory that is no longer a node.
    replaceChildLink(heap, parentOf(old), old, fresh);
    if (fresh->left != nullptr) setParent(fresh->left, fresh);
    if (fresh->right != nullptr) setParent(fresh->right, fresh);
}

// Lifts the right child y into the place of x, with x as its left child. The former left subtree
// of y lies between the two in address order, so it moves under x. Needs a non-null x->right and
// leaves colours to the caller.
void rotateLeft(kvr_Heap2 *heap, Node *x) {
    Node *y = x->right;
    x->right = y->left;
    if (y->left != nullptr) setParent(y->left, x);
    Node *p = parentOf(x);
    setParent(y, p);
    replaceChildLink(heap, p, x, y);
    y->left = x;
    setParent(x, y);
}

// Mirror image of rotateLeft; x->left must not be null.
void rotateRight(kvr_Heap2 *heap, Node *x) {
    Node *y = x->left;
    x->left = y->right;
    if (y->right != nullptr) setParent(y->right, x);
    Node *p = parentOf(x);
    setParent(y, p);
    replaceChildLink(heap, p, x, y);
    y->right = x;
    setParent(x, y);
}

// Restores the colour rules after a red leaf x has been linked in. The black counts are still
// equal then, so the trouble to remove is a red node under a red parent, or a red root.
void insertFixup(kvr_Heap2 *heap, Node *x) {
    while (x != rootOf(heap) && isRed(parentOf(x))) {
        Node *p = parentOf(x);
        // A red parent is not the root, because the root is kept black between operations, so g
        // exists.
        Node *g = parentOf(p);
        if (p == g->left) {
            Node *uncle = g->right;
            // With a red uncle, recolouring alone keeps the black counts and moves the possible
            // conflict two levels up to g.
            if (isRed(uncle)) {
                setBlack(p);
                setBlack(uncle);
                setRed(g);
                x = g;
                continue;
            }
            // An inner child is first turned outwards, so that the rotation about g brings the
            // middle node to the top. With g at 300, p at 100 and x at 200, the result is a black
            // 200 over a red 100 and a red 300.
            if (x == p->right) {
                x = p;
                rotateLeft(heap, x);
                p = parentOf(x);
            }
            setBlack(p);
            setRed(g);
            rotateRight(heap, g);
        } else {
            Node *uncle = g->left;
            if (isRed(uncle)) {
                setBlack(p);
                setBlack(uncle);
                setRed(g);
                x = g;
                continue;
            }
            if (x == p->left) {
                x = p;
                rotateRight(heap, x);
                p = parentOf(x);
            }
            setBlack(p);
            setRed(g);
            rotateLeft(heap, g);
        }
    }
    // Covers a first node, which arrives red, and a root that the recolouring above has reddened.
    setBlack(rootOf(heap));
}

// Unlinks z. Nodes are relinked, never copied: each lives inside its own block.
void removeNode(kvr_Heap2 *heap, Node *z) {
    Node *y = z; // the node whose place is vacated
    Node *x;     // the child that moves into y's place (may be null)
    // Tracked apart from x, because x may be null and then has no parent word to ask.
    Node *xParent;
    bool removedBlack;
    if (z->left == nullptr || z->right == nullptr) {
        x = (z->left != nullptr) ? z->left : z->right;
        xParent = parentOf(z);
        removedBlack = isBlack(z);
        if (x != nullptr) setParent(x, xParent);
        replaceChildLink(heap, xParent, z, x);
    } else {
        // Two children: the in-order predecessor takes z's place and colour.
        y = z->left;
        while (y->right != nullptr) y = y->right;
        // Read before y takes over the parent word of z: the colour that disappears from the tree
        // is that of y's old place.
        removedBlack = isBlack(y);
        x = y->left;
        // When y is the left child of z itself, its own left subtree stays below it; linking
        // y->left to z->left would make y its own child.
        if (y == z->left) {
            xParent = y;
        } else {
            xParent = parentOf(y);
            if (x != nullptr) setParent(x, xParent);
            xParent->right = x;
            y->left = z->left;
            setParent(z->left, y);
        }
        y->right = z->right;
        setParent(z->right, y);
        Node *zp = parentOf(z);
        replaceChildLink(heap, zp, z, y);
        y->parentWord = z->parentWord; // parent and colour of the place
    }
    if (!removedBlack) return;

    // Paths through x are one black node short here. The shortage is settled by a rotation, by
    // blackening a red x after the loop, or by reaching the root, where it concerns all paths
    // alike. In an emptied tree x and the root are both null, so the loop does not run.
    while (x != rootOf(heap) && isBlack(x)) {
        if (x == xParent->left) {
            Node *w = xParent->right;
            // The sibling cannot be null, since its side has one more black node than x's. A red
            // one is rotated above xParent, which gives x a black sibling for the cases below.
            if (isRed(w)) {
                setBlack(w);
                setRed(xParent);
                rotateLeft(heap, xParent);
                w = xParent->right;
            }
            // Reddening the sibling makes both sides equally short, so the problem moves up to
            // xParent.
            if (isBlack(w->left) && isBlack(w->right)) {
                setRed(w);
                x = xParent;
                xParent = parentOf(x);
            } else {
                if (isBlack(w->right)) {
                    setBlack(w->left);
                    setRed(w);
                    rotateRight(heap, w);
                    w = xParent->right;
                }
                // The sibling takes the parent's colour and ends up above two black children. That
                // supplies the missing black node and leaves the colour at the top as it was, so
                // nothing higher needs repair.
                copyColour(w, xParent);
                setBlack(xParent);
                if (w->right != nullptr) setBlack(w->right);
                rotateLeft(heap, xParent);
                x = rootOf(heap);
                break;
            }
        } else {
            // Same cases with left and right exchanged.
            Node *w = xParent->left;
            if (isRed(w)) {
                setBlack(w);
                setRed(xParent);
                rotateRight(heap, xParent);
                w = xParent->left;
            }
            if (isBlack(w->left) && isBlack(w->right)) {
                setRed(w);
                x = xParent;
                xParent = parentOf(x);
            } else {
                if (isBlack(w->left)) {
                    setBlack(w->right);
                    setRed(w);
                    rotateLeft(heap, w);
                    w = xParent->left;
                }
                copyColour(w, xParent);
                setBlack(xParent);
                if (w->left != nullptr) setBlack(w->left);
                rotateRight(heap, xParent);
                x = rootOf(heap);
                break;
            }
        }
    }
    if (x != nullptr) setBlack(x);
}

Node *leftmost(Node *n) {
    while (n != nullptr && n->left != nullptr) n = n->left;
    return n;
}

// Next free block by address: the lowest one in the right subtree, or else the first ancestor
// reached from its left side. Returns null after the last.
Node *inorderNext(Node *n) {
    if (n->right != nullptr) return leftmost(n->right);
    Node *p = parentOf(n);
    while (p != nullptr && n == p->right) {
        n = p;
        p = parentOf(p);
    }
    return p;
}

// Spins without yielding: the critical sections are a few hundred instructions.
void acquire(kvr_Heap2 *heap) {
    std::atomic_ref<uint32_t> lock(heap->lock);
    uint32_t expected = 0;
    while (!lock.compare_exchange_weak(expected, 1u, std::memory_order_acquire, std::memory_order_relaxed)) {
        // A failed exchange stores the value it saw in expected. Without this reset the next try
        // would match a held lock and enter beside its holder.
        expected = 0;
    }
}

void release(kvr_Heap2 *heap) { std::atomic_ref<uint32_t>(heap->lock).store(0u, std::memory_order_release); }

inline bool isEmptyArena(const kvr_Heap2 *heap) { return heap->blockCount == 0; }

// Walks every block from start to the end of the arena. Returns false at the
// first header that fails the header test; counts blocks still in use.
bool walkBlocks(const kvr_Heap2 *heap, uint32_t *inUse) {
    *inUse = 0;
    // No header was written for an empty arena, so nothing at start may be read.
    if (isEmptyArena(heap)) return true;
    auto *p = static_cast<unsigned char *>(heap->start);
    auto *end = p + heap->arenaSize;
    while (p < end) {
        auto *h = reinterpret_cast<const kvr_Heap2Block *>(p);
        if (!passesHeaderTest(h)) return false;
        const uint32_t size = blockSize(h);
        // A zero or overlong size would stall or overrun the walk.
        if (size == 0 || size > static_cast<std::uintptr_t>(end - p)) return false;
        if ((h->size & kInUse) != 0) ++*inUse;
        p += size;
    }
    return true;
}

} // namespace

extern "C" {

KVR_API kvr_Result kvr_construct_Heap2(kvr_Heap2 *heap, void *memory, uint32_t size) {
    if (heap == nullptr || (memory == nullptr && size != 0) || static_cast<int32_t>(size) < 0) return KVR_ERROR_PARAM;
    kvr_custom_memset(heap, 0, sizeof *heap);

    // Makes the payload, 8 bytes after its header, 16-aligned. For memory at 0x1000 the pad is 8:
    // header at 0x1008, payload at 0x1010.
    const uint32_t pad = static_cast<uint32_t>((16u - ((addr(memory) + kHeaderSize) & 15u)) & 15u);
    heap->start = bytes(memory) + pad;
    // The 8 bytes taken off hold the end marker. With a pad of 8, a size of 1024 leaves 1008 bytes
    // of arena.
    const int64_t usable = static_cast<int64_t>(size) - kHeaderSize - pad;
    heap->arenaSize = usable > 0 ? static_cast<uint32_t>(usable) & ~15u : 0u;
    if (memory == nullptr || static_cast<int64_t>(size) < static_cast<int64_t>(kHeaderSize + pad + kMinBlock)) {
        return KVR_OK; // empty arena: every allocation fails
    }

    auto *first = static_cast<kvr_Heap2Block *>(heap->start);
    writeSize(first, heap->arenaSize);
    Node *n = nodeOf(first);
    n->left = nullptr;
    n->right = nullptr;
    n->parentWord = kBlack;
    // This zero-size header gives kvr_Heap2_free a valid header to test after the last block. It
    // never enters the tree, so no block merges with it.
    auto *endMarker = reinterpret_cast<kvr_Heap2Block *>(bytes(heap->start) + heap->arenaSize);
    writeSize(endMarker, 0);
    heap->root = n;
    heap->blockCount = 1;
    heap->peakBlockCount = 1;
    return KVR_OK;
}

// Only verifies: it fails while a block is still in use or a header is damaged, and changes
// nothing in the heap.
KVR_API kvr_Result kvr_destruct_Heap2(kvr_Heap2 *heap) {
    if (heap == nullptr) return KVR_ERROR_PARAM;
    uint32_t inUse = 0;
    if (!walkBlocks(heap, &inUse) || inUse != 0) return KVR_ERROR_STATE;
    return KVR_OK;
}

KVR_API void *kvr_Heap2_malloc(void *heapPtr, int32_t size) {
    // Tested before the heap pointer, so such a request gets the sentinel even with a null heap.
    if (size < 1) return const_cast<unsigned char *>(kZeroSizeSentinel);
    if (heapPtr == nullptr) return nullptr;
    kvr_Heap2 *heap = asHeap(heapPtr);
    acquire(heap);

    // In 64 bits: a request near 2^31 must not wrap to a small block.
    uint64_t need = static_cast<uint64_t>(size) + kHeaderSize;
    // A request for 100 bytes needs 108 and becomes 112; one for a single byte needs 9 and becomes
    // 32.
    if (need < kMinBlock) need = kMinBlock;
    need = (need + 15u) & ~static_cast<uint64_t>(15u);

    // Walks the free blocks in address order, so the search time grows with their number.
    Node *chosen = leftmost(rootOf(heap));
    while (chosen != nullptr && blockSize(headerOf(chosen)) < need) chosen = inorderNext(chosen);
    if (chosen == nullptr) {
        release(heap);
        return nullptr;
    }
    kvr_Heap2Block *h = headerOf(chosen);
    if (!passesHeaderTest(h) || (h->size & kInUse) != 0) {
        release(heap);
        return nullptr;
    }

    const uint32_t have = h->size;
    const auto needed = static_cast<uint32_t>(need);
    uint32_t handed = have;
    // A remainder below 32 bytes could not hold a node, so the block is handed out whole. With 112
    // needed, a block of 128 goes entirely, while one of 1008 leaves 896.
    if (have < needed + kMinBlock) {
        removeNode(heap, chosen);
    } else {
        // Split: the remainder keeps the node's place, since the order by address is unchanged.
        auto *rest = reinterpret_cast<kvr_Heap2Block *>(bytes(h) + needed);
        // needed is at least 32, so this header lands behind the old node, which takePlace still
        // has to read.
        writeSize(rest, have - needed);
        takePlace(heap, chosen, nodeOf(rest));
        handed = needed;
        ++heap->blockCount;
        if (heap->blockCount > heap->peakBlockCount) heap->peakBlockCount = heap->blockCount;
    }
    writeSize(h, handed | kInUse);
    // Counts whole blocks, header and rounding included, so that kvr_Heap2_free can subtract the
    // size it finds in the header.
    heap->usedBytes += handed;
    if (heap->usedBytes > heap->peakUsedBytes) heap->peakUsedBytes = heap->usedBytes;
    release(heap);
    return bytes(h) + kHeaderSize;
}

KVR_API kvr_Result kvr_Heap2_free(void *heapPtr, void *pointer) {
    if (pointer == nullptr || pointer == kZeroSizeSentinel) return KVR_OK;
    if (heapPtr == nullptr) return KVR_ERROR_PARAM;
    kvr_Heap2 *heap = asHeap(heapPtr);

    // The header is read only once it is known to lie inside the arena.
    const std::uintptr_t start = addr(heap->start);
    const std::uintptr_t end = start + heap->arenaSize;
    const std::uintptr_t hAddr = addr(pointer) - kHeaderSize;
    if (addr(pointer) < kHeaderSize || hAddr < start || hAddr + kHeaderSize > end) return KVR_ERROR_PARAM;
    auto *h = reinterpret_cast<kvr_Heap2Block *>(hAddr);
    if (!passesHeaderTest(h) || (h->size & kInUse) == 0) return KVR_ERROR_STATE;
    const uint32_t size = blockSize(h);
    if (size == 0 || hAddr + size > end) return KVR_ERROR_PARAM;

    acquire(heap);
    auto *following = reinterpret_cast<kvr_Heap2Block *>(hAddr + size);
    // Checked before anything is modified: a damaged header here may mean that the caller wrote
    // past the end of the block.
    if (!passesHeaderTest(following)) {
        release(heap);
        return KVR_ERROR_STATE;
    }
    // Clears the in-use bit, so freeing the same pointer again fails the state test for as long as
    // this header stays intact.
    writeSize(h, size);

    // Descend to the block's place, noting its free neighbours in address order.
    Node *self = nodeOf(h);
    Node *parent = nullptr;
    Node *pred = nullptr;
    Node *succ = nullptr;
    bool goRight = false;
    for (Node *n = rootOf(heap); n != nullptr;) {
        parent = n;
        // The last node where the path turned right is the nearest free block below, the last
        // where it turned left the nearest above; parent ends as the attachment point.
        if (addr(self) > addr(n)) {
            pred = n;
            goRight = true;
            n = n->right;
        } else {
            succ = n;
            goRight = false;
            n = n->left;
        }
    }
    heap->usedBytes -= size;

    // Neighbours in the tree may have blocks in use between them, so adjacency is tested by
    // address.
    const bool succAdjacent = succ != nullptr && addr(headerOf(succ)) == hAddr + size;
    if (pred != nullptr) {
        kvr_Heap2Block *ph = headerOf(pred);
        if (addr(ph) + blockSize(ph) == hAddr) {
            // The lower block keeps its node and place, and only its size grows. Freeing 112 bytes
            // between free blocks of 64 and 896 gives one of 1072, and blockCount drops by two.
            uint32_t merged = blockSize(ph) + size;
            --heap->blockCount;
            if (succAdjacent) {
                merged += blockSize(headerOf(succ));
                --heap->blockCount;
                removeNode(heap, succ);
            }
            writeSize(ph, merged);
            release(heap);
            return KVR_OK;
        }
    }
    if (succAdjacent) {
        writeSize(h, size + blockSize(headerOf(succ)));
        --heap->blockCount;
        // No free block lies between self and succ, so self can take over the place without
        // rebalancing.
        takePlace(heap, succ, self);
    } else {
        self->left = nullptr;
        self->right = nullptr;
        // Node addresses are 16-aligned, so bit 0 is clear and the new leaf is red, which keeps
        // the black counts equal.
        self->parentWord = addr(parent); // red
        if (parent == nullptr) {
            rootOf(heap) = self;
        } else if (goRight) {
            parent->right = self;
        } else {
            parent->left = self;
        }
        insertFixup(heap, self);
    }
    release(heap);
    return KVR_OK;
}

// Returns 1 when the walk reaches the end of the arena, also for an empty one, and 0 for a null
// heap or a bad header.
KVR_API int32_t kvr_Heap2_checks(void *heapPtr) {
    if (heapPtr == nullptr) return 0;
    uint32_t inUse = 0;
    return walkBlocks(asHeap(heapPtr), &inUse) ? 1 : 0;
}

KVR_API int32_t kvr_Heap2_dump(void *) { return 0; }

} // extern "C"
