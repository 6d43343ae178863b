// Itanium C++ ABI demangling: a recursive-descent parser builds a small
// tree of nodes (in one arena per call), then the tree is printed. Types
// print in two halves (left and right of the declarator) so that pointers
// to functions and arrays come out in C++ declarator syntax.
#include <quor/backtrace/symbolize/demangle.hpp>

#include <new>

namespace quor::std::backtrace_qr::symbolize::demangle {
namespace {

// Bounds recursion in both the parser and the printer. The input decides how deep types nest, for
// example in a long run of P for pointers, and without a limit such a name could exhaust the stack
// while a backtrace is being printed.
constexpr int MAX_DEPTH = 256;
// Bounds the printed text separately from the input. A substitution reuses a node already built,
// so a short name that refers back to its own earlier parts can double in length with every step.
constexpr usize MAX_OUTPUT = 1 << 20;
constexpr usize MAX_NODES = 1 << 16;

enum class K : u8 {
    Name,        // text
    Nested,      // a::b
    Template,    // a<args>
    Qual,        // a const
    Pointer,     // a*
    LRef,        // a&
    RRef,        // a&&
    Function,    // ret (params) cv ref
    Array,       // a [dim]
    PtrMem,      // class::* a
    Special,     // "vtable for " a
    Encoding,    // [ret] name(params) cv
    Local,       // encoding::entity
    Lambda,      // {lambda(params)#n}
    List,        // a, b, c
    AbiTag,      // a[abi:tag]
    Literal,     // (type)value, or a suffixed number
    Braced,      // type{list}
    Cast,        // (type)expr
    Prefix,      // op expr
    Binary,      // (a)op(b)
    Call,        // f(args)
    Decltype,    // decltype (expr)
    PackExp,     // a...
    Clone,       // a [clone .x]
    CtorDtor,    // name of the class, or ~name
    ConvOp,      // operator type
    FunParam,    // {parm#n}
    ArgPack,     // a, b (inside template args)
    VendorQual,  // a vendor
    TParam,      // T_: the n-th argument of the function template printed
};

// The fields mean different things by kind. In a Name, cv 0xff marks a literal operator, ref 0xff
// any other operator, and b may hold a letter instead of a pointer. In a CtorDtor, cv 1 means
// destructor; in a Lambda, cv 1 means unnamed type; in a Literal, cv 1 means negative. n is the
// length of list, except in Lambda, FunParam and TParam nodes, where it is a number and list is
// null.
struct Node {
    K kind;
    u8 cv = 0;   // 1 const, 2 volatile, 4 restrict
    u8 ref = 0;  // 1 &, 2 &&
    Str text;
    Node* a = nullptr;
    Node* b = nullptr;
    Node* c = nullptr;
    Node** list = nullptr;
    usize n = 0;
};

// Reads the mangled name left to right with one cursor. The nodes live in this object's memory and
// their texts point into the input or into constant tables, so the tree must be printed before the
// parser is destroyed and while the input still exists.
class Parser {
   public:
    Parser(Str s) : p_(s.as_bytes().as_ptr()), end_(p_ + s.len()) {}

    Node* parse_mangled();
    bool bad() const { return bad_; }

   private:
    // ---- arena --------------------------------------------------------
    // Nodes and lists come from a bump allocator: a first block inside the
    // parser, then heap blocks, all freed together (nodes own nothing).
    void* alloc(usize bytes) {
        // Sizes are rounded up to a multiple of 16, so 40 becomes 48 and the next pointer handed
        // out is again aligned for a Node or a pointer array.
        bytes = (bytes + 15) & ~usize(15);
        if (bytes > block_left_) {
            // A request larger than BLOCK gets a block of its own size. What was left of the
            // previous block is given up, which costs some memory but keeps the allocator to one
            // pointer and one count.
            usize size = bytes > BLOCK ? bytes : BLOCK;
            Block* b = static_cast<Block*>(::operator new(sizeof(Block) + size));
            b->next = blocks_;
            blocks_ = b;
            block_ptr_ = reinterpret_cast<u8*>(b + 1);
            block_left_ = size;
        }
        void* p = block_ptr_;
        block_ptr_ += bytes;
        block_left_ -= bytes;
        return p;
    }
    Node* make(K k, Str text = Str()) {
        // The limit makes a hostile or broken name fail instead of growing without end. Callers
        // must test for null before they fill in the node.
        if (++node_count_ > MAX_NODES) {
            bad_ = true;
            return nullptr;
        }
        Node* n = new (alloc(sizeof(Node))) Node{k};
        n->text = text;
        return n;
    }
    // A list node of the entries pushed on the scratch stack since `mark`.
    Node* list_from(K k, usize mark) {
        Node* n = make(k);
        if (!n) return nullptr;
        // Lists nest, so each caller notes the stack height first and takes only what lies above
        // it. If an outer list has pushed two entries, an inner one starts with mark 2, collects
        // its own, and the truncation leaves the outer two in place for the outer call.
        usize count = scratch_.len() - mark;
        n->list = static_cast<Node**>(alloc(sizeof(Node*) * (count ? count : 1)));
        for (usize i = 0; i < count; ++i) n->list[i] = scratch_[mark + i];
        n->n = count;
        scratch_.truncate(mark);
        return n;
    }

   public:
    ~Parser() {
        while (blocks_) {
            Block* next = blocks_->next;
            ::operator delete(blocks_);
            blocks_ = next;
        }
    }

   private:
    // ---- input --------------------------------------------------------
    char peek(usize k = 0) const { return usize(end_ - p_) > k ? char(p_[k]) : '\0'; }
    // Needs no check for the end of the input: peek gives a zero character there, which matches
    // none of the letters the grammar asks for.
    bool eat(char c) {
        if (peek() == c) {
            ++p_;
            return true;
        }
        return false;
    }
    // Consumes both characters or none, so a failed attempt can be followed by a test for another
    // prefix.
    bool eat2(const char* s) {
        if (peek() == s[0] && peek(1) == s[1]) {
            p_ += 2;
            return true;
        }
        return false;
    }
    // The flag is never cleared, so one failure anywhere makes the whole name fail. Returning null
    // lets a caller report and leave in one statement.
    Node* fail() {
        bad_ = true;
        return nullptr;
    }
    // Without a leading digit it consumes nothing and leaves v untouched, so callers for whom the
    // number is optional set v beforehand. The value is checked after each digit against 2 to the
    // power 32, which keeps the multiplication by ten far from overflow in 64 bits.
    bool number(usize& v) {
        if (!(peek() >= '0' && peek() <= '9')) return false;
        v = 0;
        while (peek() >= '0' && peek() <= '9') {
            v = v * 10 + usize(peek() - '0');
            if (v > (usize(1) << 32)) return false;
            ++p_;
        }
        return true;
    }
    // <seq-id> _ : base 36, upper-case letters.
    bool seq_id(usize& v) {
        // A lone underscore is 0 and written numbers start from 1: "0_" gives 1, "Z_" gives 36 and
        // "10_" gives 37.
        if (eat('_')) {
            v = 0;
            return true;
        }
        usize x = 0;
        bool any = false;
        for (;;) {
            char c = peek();
            if (c >= '0' && c <= '9') x = x * 36 + usize(c - '0');
            else if (c >= 'A' && c <= 'Z') x = x * 36 + usize(c - 'A' + 10);
            else break;
            ++p_;
            any = true;
            if (x > (usize(1) << 32)) return false;
        }
        if (!any || !eat('_')) return false;
        v = x + 1;
        return true;
    }
    // Does not check the length: the caller must have made sure that n bytes remain, as
    // source_name does.
    Str take(usize n) {
        Str s = Str::from_utf8_unchecked(reinterpret_cast<const char*>(p_), n);
        p_ += n;
        return s;
    }

    // Counts nesting for as long as the object lives, so each early return lowers the count again.
    // Going too deep only sets the flag; the parse stops at the next test of bad_.
    struct Depth {
        Parser& p;
        Depth(Parser& q) : p(q) {
            if (++p.depth_ > MAX_DEPTH) p.bad_ = true;
        }
        ~Depth() { --p.depth_; }
    };

    // ---- grammar ------------------------------------------------------
    Node* encoding();
    // The two results tell encoding() whether a return type follows. The first is true when the
    // name ends in template arguments, the second when it is a constructor, destructor or
    // conversion operator. Both are reset on entry, so callers may pass variables without a value.
    Node* name(bool& ends_with_template, bool& ctor_dtor_conv);
    Node* nested_name(bool& ends_with_template, bool& ctor_dtor_conv);
    Node* local_name(bool& ends_with_template, bool& ctor_dtor_conv);
    Node* unqualified_name(Node* scope, bool& ctor_dtor_conv);
    Node* source_name();
    Node* operator_name(bool& conv);
    Node* abi_tags(Node* n);
    Node* template_args();
    Node* template_arg();
    Node* type();
    Node* builtin_type();
    Node* function_type();
    Node* bare_function_params(Node* fn);
    Node* substitution();
    Node* template_param();
    Node* expression();
    Node* expr_primary();
    Node* special_name();
    Node* unnamed_type_name();
    void discriminator();
    bool call_offset();

    // The order of these calls is the numbering that S_, S0_, S1_ refer to, so one call too many
    // or too few shifts every later reference. In "_Z1fN1A1BES0_" A is entered first as S_, then
    // A::B as S0_, and the name prints as "f(A::B, A::B)".
    void add_sub(Node* n) {
        if (n) subs_.push(n);
    }

    const u8* p_;
    const u8* end_;
    bool bad_ = false;
    int depth_ = 0;
    // The header in front of each heap block. The second word only pads it to 16 bytes, so that
    // the memory after it keeps the alignment that alloc relies on.
    struct Block {
        Block* next;
        u64 align_;
    };
    static constexpr usize BLOCK = 16384;
    alignas(16) u8 first_block_[4096];
    Block* blocks_ = nullptr;
    u8* block_ptr_ = first_block_;
    usize block_left_ = sizeof first_block_;
    usize node_count_ = 0;
    Vec<Node*> scratch_;  // list entries being collected, as a stack
    Vec<Node*> subs_;
    bool in_template_args_ = false;
    // The name a constructor or destructor takes: the last plain name read
    // outside template arguments (an unnamed type's takes the name before
    // it, as it has none of its own).
    Str last_name_;
    // Carry a member function's qualifiers from nested_name to the encoding that asked for the
    // name. nested_name writes them last, so nested names inside its template arguments cannot
    // leave their own values behind.
    u8 pending_cv_ = 0;
    u8 pending_ref_ = 0;
    friend struct Depth;
};

// Accepts a name only if all of it is understood: anything left after the encoding and the clone
// suffixes is a failure, so a half-read name is never printed as if it were complete.
Node* Parser::parse_mangled() {
    if (!eat2("_Z")) return fail();
    Node* n = encoding();
    if (bad_ || !n) return fail();
    // Clone suffixes: ".cold", ".constprop.0", ".isra.0.cold", ...
    while (peek() == '.' && ((peek(1) >= 'a' && peek(1) <= 'z') || peek(1) == '_' || (peek(1) >= '0' && peek(1) <= '9'))) {
        // One suffix is a word with the numbers that follow it, and each wraps the tree built so
        // far. ".isra.0.cold" becomes two nodes, ".isra.0" inside and ".cold" outside, printed as
        // " [clone .isra.0] [clone .cold]".
        const u8* start = p_;
        ++p_;
        if ((peek() >= 'a' && peek() <= 'z') || peek() == '_')
            while ((peek() >= 'a' && peek() <= 'z') || peek() == '_') ++p_;
        else
            while (peek() >= '0' && peek() <= '9') ++p_;
        while (peek() == '.' && peek(1) >= '0' && peek(1) <= '9') {
            ++p_;
            while (peek() >= '0' && peek() <= '9') ++p_;
        }
        Node* c = make(K::Clone, Str::from_utf8_unchecked(reinterpret_cast<const char*>(start), usize(p_ - start)));
        if (!c) return nullptr;
        c->a = n;
        n = c;
    }
    if (p_ != end_) return fail();
    return n;
}

// Reads a function, a data object or a special name. It is entered again for local names, thunks
// and addresses in template arguments, which is why the end of an encoding may be an E or a dot as
// well as the end of the input.
Node* Parser::encoding() {
    Depth d(*this);
    if (bad_) return nullptr;
    if (peek() == 'T' || (peek() == 'G' && (peek(1) == 'V' || peek(1) == 'R' || peek(1) == 'A' || peek(1) == 'T')))
        return special_name();
    bool tmpl = false, cdc = false;
    Node* nm = name(tmpl, cdc);
    if (!nm) return fail();
    // Taken out and cleared before the types are read, because a nested name among the parameters
    // would overwrite them.
    u8 cv = pending_cv_, ref = pending_ref_;
    pending_cv_ = pending_ref_ = 0;
    // A data name: nothing follows (or the end of a local name).
    if (p_ == end_ || peek() == 'E' || peek() == '.') return nm;
    Node* enc = make(K::Encoding);
    if (!enc) return nullptr;
    enc->a = nm;
    // Only function templates encode their return type. In "_Z1fIiEvT_" the v after the arguments
    // is the return type and T_ the one parameter; in "_Z1fi" the i is already a parameter.
    // Constructors, destructors and conversion operators have no encoded return type even when
    // they are templates.
    if (tmpl && !cdc) {
        enc->b = type();  // the return type
        if (!enc->b) return fail();
    }
    // The qualifiers of a member function travel on the nested name.
    enc->cv = cv;
    enc->ref = ref;
    usize params = scratch_.len();
    // A single v stands for an empty parameter list, but only when nothing else follows it in this
    // encoding; the list built below then has no entries and prints as "()".
    if (peek() == 'v' && (end_ - p_ == 1 || peek(1) == 'E' || peek(1) == '.')) {
        ++p_;
    } else {
        while (p_ != end_ && peek() != 'E' && peek() != '.') {
            Node* t = type();
            if (!t) return fail();
            scratch_.push(t);
        }
        // Even an empty list has to be written as v, so finding nothing at all means the name is
        // cut short, as in "_Z1fIiEv", where the v was used up as the return type.
        if (scratch_.len() == params) return fail();
    }
    enc->c = list_from(K::List, params);
    return enc;
}

Node* Parser::special_name() {
    Depth d(*this);
    // The inner part is parsed as the argument, before this runs, so a null here means that it has
    // already failed.
    auto special = [&](Str text, Node* inner) -> Node* {
        if (!inner) return fail();
        Node* s = make(K::Special, text);
        if (s) s->a = inner;
        return s;
    };
    if (eat('T')) {
        // "T" must be followed by its kind; stepping past the end would
        // leave the cursor beyond the input for every later read.
        if (p_ == end_) return fail();
        char c = peek();
        ++p_;
        switch (c) {
            case 'V': return special("vtable for ", type());
            case 'T': return special("VTT for ", type());
            case 'I': return special("typeinfo for ", type());
            case 'S': return special("typeinfo name for ", type());
            case 'W': {
                bool t, x;
                return special("TLS wrapper function for ", name(t, x));
            }
            case 'H': {
                bool t, x;
                return special("TLS init function for ", name(t, x));
            }
            case 'h':
                // Steps back onto the letter because call_offset reads it itself to learn which
                // form follows. In "_ZThn8_N1A1fEv" it then takes "hn8_", and the rest prints as
                // "non-virtual thunk to A::f()". A covariant thunk has two complete offsets after
                // its c and needs no step back.
                --p_;
                if (!call_offset()) return fail();
                return special("non-virtual thunk to ", encoding());
            case 'v':
                --p_;
                if (!call_offset()) return fail();
                return special("virtual thunk to ", encoding());
            case 'c':
                if (!call_offset() || !call_offset()) return fail();
                return special("covariant return thunk to ", encoding());
            case 'C': {
                // The derived class is written first but printed last: with base B and derived D
                // the text is "construction vtable for B-in-D". The number between them is checked
                // for form and then dropped.
                Node* derived = type();
                usize off;
                if (!number(off) || !eat('_')) return fail();
                Node* base = type();
                if (!derived || !base) return fail();
                Node* s = make(K::Special, "construction vtable for ");
                if (!s) return nullptr;
                s->a = base;
                s->b = derived;
                return s;
            }
            default: return fail();
        }
    }
    if (eat2("GV")) {
        bool t, x;
        return special("guard variable for ", name(t, x));
    }
    if (eat2("GR")) {
        bool t, x;
        Node* n = name(t, x);
        usize id = 0;
        seq_id(id);
        return special("reference temporary #0 for ", n);
    }
    if (eat2("GA")) return special("hidden alias for ", encoding());
    if (eat2("GT")) {
        eat('t') || eat('n');
        return special("transaction clone for ", encoding());
    }
    return fail();
}

// The h form has one number and the v form two, each optionally negative with a leading n. The
// values do not appear in the output; the offset is parsed only so that the cursor ends up at the
// target's encoding.
bool Parser::call_offset() {
    if (eat('h')) {
        eat('n');
        usize v;
        return number(v) && eat('_');
    }
    if (eat('v')) {
        usize v;
        eat('n');
        if (!number(v) || !eat('_')) return false;
        eat('n');
        return number(v) && eat('_');
    }
    return false;
}

// Chooses by the first letter: N for a nested name, Z for something inside a function, S for a
// substitution, otherwise a plain name, optionally prefixed with St for std.
Node* Parser::name(bool& tmpl, bool& cdc) {
    Depth d(*this);
    if (bad_) return nullptr;
    tmpl = cdc = false;
    if (peek() == 'N') return nested_name(tmpl, cdc);
    if (peek() == 'Z') return local_name(tmpl, cdc);
    Node* n;
    if (peek() == 'S' && peek(1) != 't') {
        n = substitution();
        if (!n) return nullptr;
        if (peek() != 'I') return fail();  // a bare substitution names a template here
    } else {
        Node* scope = nullptr;
        if (eat2("St")) scope = make(K::Name, "std");
        n = unqualified_name(scope, cdc);
        if (!n) return fail();
        if (scope) {
            Node* nn = make(K::Nested);
            if (!nn) return nullptr;
            nn->a = scope, nn->b = n;
            n = nn;
        }
        // The template's name becomes a substitution candidate before its arguments are read. The
        // name together with its arguments is a second candidate, which type() adds; for
        // std::vector<int> that gives std::vector first, then int's enclosing std::vector<int>.
        if (peek() == 'I') add_sub(n);
    }
    if (peek() == 'I') {
        Node* args = template_args();
        if (!args) return fail();
        Node* t = make(K::Template);
        if (!t) return nullptr;
        t->a = n, t->b = args;
        tmpl = true;
        return t;
    }
    return n;
}

// The function comes first, closed by E, then the entity declared in it. An s in place of the
// entity means a string literal, and a d with an optional number places the entity in a default
// argument; that number is not printed.
Node* Parser::local_name(bool& tmpl, bool& cdc) {
    if (!eat('Z')) return fail();
    Node* enc = encoding();
    if (!enc || !eat('E')) return fail();
    Node* entity;
    if (eat('s')) {
        entity = make(K::Name, "string literal");
        discriminator();
    } else {
        if (eat('d')) {
            usize v = 0;
            number(v);
            if (!eat('_')) return fail();
        }
        entity = name(tmpl, cdc);
        if (!entity) return fail();
        discriminator();
    }
    Node* l = make(K::Local);
    if (!l) return nullptr;
    l->a = enc, l->b = entity;
    return l;
}

// Tells apart entities of the same name in one function: "_5" for a single digit, "__12_" for
// longer numbers. It is skipped because the output does not show it, and text of neither form is
// left alone for the caller.
void Parser::discriminator() {
    if (peek() != '_') return;
    if (peek(1) == '_') {
        p_ += 2;
        usize v;
        number(v);
        eat('_');
    } else if (peek(1) >= '0' && peek(1) <= '9') {
        p_ += 2;
    }
}

// Builds the name from left to right, each new part wrapping the prefix so far: A, then A::B, then
// A::B<int>. The qualifiers in front belong to the member function and not to any of the parts.
// The flag for template arguments is reset at every part, so it reflects the last one only.
Node* Parser::nested_name(bool& tmpl, bool& cdc) {
    Depth d(*this);
    if (!eat('N')) return fail();
    // CV and ref qualifiers of the member function.
    u8 cv = 0;
    while (true) {
        if (eat('r')) cv |= 4;
        else if (eat('V')) cv |= 2;
        else if (eat('K')) cv |= 1;
        else break;
    }
    u8 ref = 0;
    if (eat('R')) ref = 1;
    else if (eat('O')) ref = 2;
    Node* cur = nullptr;
    tmpl = false;
    while (!eat('E')) {
        if (bad_ || p_ == end_) return fail();
        // Template arguments after a constructor keep it a constructor.
        if (peek() != 'I') cdc = false;
        tmpl = false;
        // A leading substitution is already in the table, so it becomes the prefix without being
        // added again. After the first part an S cannot be a substitution and falls through.
        if (peek() == 'S' && peek(1) != 't' && !cur) {
            cur = substitution();
            if (!cur) return fail();
            continue;
        }
        // The namespace std alone is no candidate, which is why this branch continues without
        // adding it; std::vector is then the first entry.
        if (eat2("St")) {
            if (cur) return fail();
            cur = make(K::Name, "std");
            continue;
        }
        if (peek() == 'I') {
            if (!cur) return fail();
            Node* args = template_args();
            if (!args) return fail();
            Node* t = make(K::Template);
            if (!t) return nullptr;
            t->a = cur, t->b = args;
            cur = t;
            tmpl = true;
            if (peek() != 'E') add_sub(cur);
            continue;
        }
        if (peek() == 'T') {
            if (cur) return fail();
            cur = template_param();
            if (!cur) return fail();
            add_sub(cur);
            continue;
        }
        if (peek() == 'D' && (peek(1) == 't' || peek(1) == 'T')) {
            if (cur) return fail();
            // type() has entered the decltype in the table itself, so adding it here would give it
            // two numbers.
            cur = type();
            if (!cur) return fail();
            continue;
        }
        if (eat('M')) continue;  // data-member prefix of a closure scope
        // The prefix is passed along because a constructor or destructor has no name of its own
        // and is accepted only inside a class.
        Node* u = unqualified_name(cur, cdc);
        if (!u) return fail();
        if (cur) {
            Node* nn = make(K::Nested);
            if (!nn) return nullptr;
            nn->a = cur, nn->b = u;
            cur = nn;
        } else {
            cur = u;
        }
        // The complete name is not added here. If it is a type, type() adds it after the return;
        // if it names a function, it is no candidate at all, and adding it would shift the later
        // numbers.
        if (peek() != 'E') add_sub(cur);
    }
    if (!cur) return fail();
    pending_cv_ = cv;
    pending_ref_ = ref;
    return cur;
}

// The name follows its length in decimal, as in "3foo". The length is compared with what remains
// before a byte is looked at, and zero is refused.
Node* Parser::source_name() {
    usize len;
    if (!number(len) || len == 0 || len > usize(end_ - p_)) return fail();
    // The anonymous namespace's name.
    if (len >= 10 && p_[0] == '_' && p_[1] == 'G' && p_[2] == 'L' && p_[3] == 'O' && p_[4] == 'B' && p_[5] == 'A' &&
        p_[6] == 'L' && p_[7] == '_' && (p_[8] == '_' || p_[8] == '.' || p_[8] == '$') && p_[9] == 'N') {
        p_ += len;
        last_name_ = "(anonymous namespace)";
        return make(K::Name, last_name_);
    }
    // Only printable ASCII is accepted, which is also what allows take() to build the text without
    // a UTF-8 check. A name with other bytes makes the whole demangling fail and is then shown as
    // it is.
    for (usize i = 0; i < len; ++i)
        if (p_[i] < 0x20 || p_[i] >= 0x7f) return fail();
    last_name_ = take(len);
    return make(K::Name, last_name_);
}

// Each tag wraps the name, so two tags print in the order they were written: "f[abi:x][abi:y]".
// The last name is put back afterwards because source_name records every name it reads.
Node* Parser::abi_tags(Node* n) {
    Str name = last_name_;  // a tag names no class
    while (n && eat('B')) {
        Node* tag = source_name();
        if (!tag) return fail();
        Node* t = make(K::AbiTag, tag->text);
        if (!t) return nullptr;
        t->a = n;
        n = t;
    }
    last_name_ = name;
    return n;
}

// The names are held in place, not behind pointers, so that the tables
// need no relocation when the library is loaded.
struct OperatorInfo {
    // The arrays have room for the longest entry and its terminating zero: "delete[]" has eight
    // characters and the code two. A longer operator needs a larger array, since lengths are later
    // taken with strlen.
    char code[3];
    char name[9];
    // Used by expression() to know how many operands to read. operator_name ignores it, because
    // there the operator is just the name of a function.
    u8 arity;
};
constexpr OperatorInfo OPERATORS[] = {
    {"nw", "new", 3},     {"na", "new[]", 3},   {"dl", "delete", 1}, {"da", "delete[]", 1}, {"ps", "+", 1},
    {"ng", "-", 1},       {"ad", "&", 1},       {"de", "*", 1},      {"co", "~", 1},        {"pl", "+", 2},
    {"mi", "-", 2},       {"ml", "*", 2},       {"dv", "/", 2},      {"rm", "%", 2},        {"an", "&", 2},
    {"or", "|", 2},       {"eo", "^", 2},       {"aS", "=", 2},      {"pL", "+=", 2},       {"mI", "-=", 2},
    {"mL", "*=", 2},      {"dV", "/=", 2},      {"rM", "%=", 2},     {"aN", "&=", 2},       {"oR", "|=", 2},
    {"eO", "^=", 2},      {"ls", "<<", 2},      {"rs", ">>", 2},     {"lS", "<<=", 2},      {"rS", ">>=", 2},
    {"eq", "==", 2},      {"ne", "!=", 2},      {"lt", "<", 2},      {"gt", ">", 2},        {"le", "<=", 2},
    {"ge", ">=", 2},      {"ss", "<=>", 2},     {"nt", "!", 1},      {"aa", "&&", 2},       {"oo", "||", 2},
    {"pp", "++", 1},      {"mm", "--", 1},      {"cm", ",", 2},      {"pm", "->*", 2},      {"pt", "->", 2},
    {"cl", "()", 2},      {"ix", "[]", 2},      {"qu", "?", 3},      {"st", "sizeof ", 1},  {"sz", "sizeof ", 1},
    {"at", "alignof ", 1}, {"az", "alignof ", 1}, {"dt", ".", 2},
};

const OperatorInfo* find_operator(char a, char b) {
    for (const OperatorInfo& o : OPERATORS)
        if (o.code[0] == a && o.code[1] == b) return &o;
    return nullptr;
}

// Reads the operator as a function name. Operators and literal operators become Name nodes with a
// mark in ref or cv, from which the printer knows to put "operator" or the quoted form in front:
// "li3_km" prints as operator"" _km. A conversion operator has its own kind because its name is a
// type.
Node* Parser::operator_name(bool& conv) {
    conv = false;
    if (eat2("cv")) {
        bool saved = in_template_args_;
        Node* t = type();
        in_template_args_ = saved;
        if (!t) return fail();
        Node* n = make(K::ConvOp);
        if (n) n->a = t;
        conv = true;
        return n;
    }
    if (eat2("li")) {
        Node* s = source_name();
        if (!s) return fail();
        Node* n = make(K::Name, s->text);
        if (n) n->cv = 0xff;  // marks a literal operator
        return n;
    }
    if (peek() == 'v' && peek(1) >= '0' && peek(1) <= '9') {
        p_ += 2;
        Node* s = source_name();
        if (!s) return fail();
        return s;
    }
    const OperatorInfo* o = find_operator(peek(), peek(1));
    if (!o) return fail();
    p_ += 2;
    Node* n = make(K::Name, Str::from_utf8_unchecked(o->name, __builtin_strlen(o->name)));
    if (n) n->ref = 0xff;  // marks an operator
    return n;
}

Node* Parser::unnamed_type_name() {
    // The number is one behind in two steps: "Ut_" is #1, "Ut0_" is #2 and "Ut1_" is #3. Lambdas,
    // function parameters and the like count the same way, hence the v + 2.
    if (eat2("Ut")) {
        usize v = 0;
        bool has = number(v);
        if (!eat('_')) return fail();
        Node* n = make(K::Lambda);
        if (!n) return nullptr;
        n->n = has ? v + 2 : 1;
        n->cv = 1;  // unnamed type
        return n;
    }
    if (eat2("Ul")) {
        usize params = scratch_.len();
        bool saved = in_template_args_;
        while (!eat('E')) {
            if (bad_ || p_ == end_) return fail();
            // A lambda without parameters writes v before the closing E; it is skipped so that the
            // list stays empty and prints as "()" and not "(void)".
            if (peek() == 'v' && peek(1) == 'E') {
                ++p_;
                continue;
            }
            Node* t = type();
            if (!t) return fail();
            scratch_.push(t);
        }
        in_template_args_ = saved;
        usize v = 0;
        bool has = number(v);
        if (!eat('_')) return fail();
        Node* n = make(K::Lambda);
        if (!n) return nullptr;
        n->a = list_from(K::List, params);
        n->n = has ? v + 2 : 1;
        return n;
    }
    return fail();
}

Node* Parser::unqualified_name(Node* scope, bool& cdc) {
    Depth d(*this);
    cdc = false;
    Node* n;
    char c = peek();
    if (c >= '0' && c <= '9') {
        n = source_name();
    } else if (c == 'U') {
        n = unnamed_type_name();
    } else if (c == 'L') {
        ++p_;  // internal linkage
        n = source_name();
        discriminator();
    } else if (c == 'C' && (peek(1) == '1' || peek(1) == '2' || peek(1) == '3' || peek(1) == '4' || peek(1) == '5' || peek(1) == 'I')) {
        if (!scope) return fail();
        ++p_;
        if (eat('I')) {
            // An inheriting constructor, "CI1" or "CI2", then the base.
            if (peek() != '1' && peek() != '2') return fail();
            ++p_;
            Node* base = type();
            if (!base) return fail();
        } else {
            ++p_;
        }
        n = make(K::CtorDtor);
        // The class name is stored now, since last_name_ will have moved on by the time the tree
        // is printed. The scope is kept as well, for the case where that text is empty.
        if (n) n->a = scope, n->text = last_name_;
        cdc = true;
    } else if (c == 'D' && (peek(1) == '0' || peek(1) == '1' || peek(1) == '2' || peek(1) == '4' || peek(1) == '5')) {
        if (!scope) return fail();
        p_ += 2;
        n = make(K::CtorDtor);
        if (n) n->a = scope, n->cv = 1, n->text = last_name_;
        cdc = true;
    } else if (c >= 'a' && c <= 'z') {
        bool conv;
        n = operator_name(conv);
        // A conversion operator counts with constructors here: its return type is its name, so
        // none is encoded even when it is a template.
        cdc = conv;
    } else {
        return fail();
    }
    return abi_tags(n);
}

// The list may be empty, and each argument may open lists of its own on the shared stack, so the
// height is noted before the first one. The last name is saved because the arguments contain names
// too.
Node* Parser::template_args() {
    Depth d(*this);
    if (!eat('I')) return fail();
    bool saved = in_template_args_;
    in_template_args_ = true;
    Str name = last_name_;  // A<B>::A() is A's constructor, not B's
    usize args = scratch_.len();
    while (!eat('E')) {
        if (bad_ || p_ == end_) return fail();
        Node* a = template_arg();
        if (!a) return fail();
        scratch_.push(a);
    }
    in_template_args_ = saved;
    last_name_ = name;
    return list_from(K::List, args);
}

// Four forms: X starts an expression closed by E, L a literal or the address of an object, J an
// argument pack, and everything else is a type. A pack is kept as one node, so that it holds one
// position in the list and T_ numbers still match it; "JE" is an empty pack.
Node* Parser::template_arg() {
    Depth d(*this);
    if (peek() == 'X') {
        ++p_;
        Node* e = expression();
        if (!e || !eat('E')) return fail();
        return e;
    }
    if (peek() == 'L') return expr_primary();
    if (eat('J')) {
        usize args = scratch_.len();
        while (!eat('E')) {
            if (bad_ || p_ == end_) return fail();
            Node* a = template_arg();
            if (!a) return fail();
            scratch_.push(a);
        }
        return list_from(K::ArgPack, args);
    }
    return type();
}

Node* Parser::template_param() {
    if (!eat('T')) return fail();
    // "T_" is argument 0, "T0_" argument 1 and "T1_" argument 2, which matches positions in the
    // argument list directly.
    usize idx = 0;
    if (!eat('_')) {
        if (!number(idx) || !eat('_')) return fail();
        ++idx;
    }
    // Resolved when printed: the same T_ means the argument of whichever
    // function template is being printed there.
    Node* n = make(K::TParam);
    if (n) n->n = idx;
    return n;
}

Node* Parser::substitution() {
    if (!eat('S')) return fail();
    // The abbreviations spelt out in full, and the class each names (for
    // its constructors).
    static constexpr struct {
        char c;
        char text[72];
        char cls[15];
    } STD[] = {
        {'a', "std::allocator", "allocator"},
        {'b', "std::basic_string", "basic_string"},
        {'s', "std::basic_string<char, std::char_traits<char>, std::allocator<char> >", "basic_string"},
        {'i', "std::basic_istream<char, std::char_traits<char> >", "basic_istream"},
        {'o', "std::basic_ostream<char, std::char_traits<char> >", "basic_ostream"},
        {'d', "std::basic_iostream<char, std::char_traits<char> >", "basic_iostream"},
    };
    char c = peek();
    // The abbreviations are lower-case letters while numbered references use digits and capitals,
    // so testing these first cannot hide a number.
    for (const auto& s : STD)
        if (s.c == c) {
            ++p_;
            last_name_ = Str::from_utf8_unchecked(s.cls, __builtin_strlen(s.cls));
            Node* n = make(K::Name, Str::from_utf8_unchecked(s.text, __builtin_strlen(s.text)));
            // Not an address, although it sits in a pointer field. Code that walks the tree must
            // stop at a Name and leave its b alone, as find_pack does.
            if (n) n->b = reinterpret_cast<Node*>(usize(c));  // the letter, for telling abbreviations apart
            return n;
        }
    usize id;
    // A reference can only name an entry made earlier in the input; a number beyond the table
    // fails.
    if (!seq_id(id) || id >= subs_.len()) return fail();
    // The node itself is returned, not a copy, so one node may hang in several places of the tree.
    // Nodes that have been entered in the table must therefore not be changed afterwards.
    return subs_[id];
}

// Returns null without setting the failure flag and without moving the cursor when no letter
// matches; type() turns that into a failure. Two-letter types starting with D have a table of
// their own.
Node* Parser::builtin_type() {
    static constexpr struct {
        char c;
        char name[19];
    } B[] = {{'v', "void"},          {'w', "wchar_t"},          {'b', "bool"},          {'c', "char"},
             {'a', "signed char"},   {'h', "unsigned char"},    {'s', "short"},         {'t', "unsigned short"},
             {'i', "int"},           {'j', "unsigned int"},     {'l', "long"},          {'m', "unsigned long"},
             {'x', "long long"},     {'y', "unsigned long long"}, {'n', "__int128"},    {'o', "unsigned __int128"},
             {'f', "float"},         {'d', "double"},           {'e', "long double"},   {'g', "__float128"},
             {'z', "..."}};
    char c = peek();
    for (const auto& b : B)
        if (b.c == c) {
            ++p_;
            return make(K::Name, Str::from_utf8_unchecked(b.name, __builtin_strlen(b.name)));
        }
    if (c == 'D') {
        static constexpr struct {
            char c;
            char name[18];
        } D[] = {{'d', "decimal64"}, {'e', "decimal128"}, {'f', "decimal32"}, {'h', "half"},
                 {'i', "char32_t"},  {'s', "char16_t"},   {'u', "char8_t"},   {'a', "auto"},
                 {'c', "decltype(auto)"}, {'n', "decltype(nullptr)"}};
        for (const auto& b : D)
            if (b.c == peek(1)) {
                p_ += 2;
                return make(K::Name, Str::from_utf8_unchecked(b.name, __builtin_strlen(b.name)));
            }
        if (peek(1) == 'F') {
            p_ += 2;
            usize bits;
            if (!number(bits)) return fail();
            bool x = eat('x');
            if (!eat('_')) return fail();
            (void)x;
            return fail();  // _FloatN: not emitted for this library's programs
        }
    }
    return nullptr;
}

// The return type comes first, then the parameters up to E. "FivE" has return type int and no
// parameters, so "PFivE" prints as "int (*)()". The optional Y is skipped and leaves no trace in
// the output.
Node* Parser::function_type() {
    if (!eat('F')) return fail();
    eat('Y');
    Node* fn = make(K::Function);
    if (!fn) return nullptr;
    fn->a = type();
    if (!fn->a) return fail();
    usize params = scratch_.len();
    while (!eat('E')) {
        if (bad_ || p_ == end_) return fail();
        // R and O are also the first letters of reference parameters. Only directly before the
        // closing E do they qualify the function itself, so "RE" sets the qualifier while "RiE"
        // goes on to type() as int&.
        if (peek() == 'R' && peek(1) == 'E') {
            ++p_, fn->ref = 1;
            continue;
        }
        if (peek() == 'O' && peek(1) == 'E') {
            ++p_, fn->ref = 2;
            continue;
        }
        if (peek() == 'v' && peek(1) == 'E' && scratch_.len() == params) {
            ++p_;
            continue;
        }
        Node* t = type();
        if (!t) return fail();
        scratch_.push(t);
    }
    fn->b = list_from(K::List, params);
    return fn;
}

// Parses one type and enters it in the substitution table after its parts, so inner types get
// lower numbers. Builtin types and plain substitutions return before the common end because they
// are not candidates; the other branches either add their node themselves or break to the add_sub
// at the bottom.
Node* Parser::type() {
    Depth d(*this);
    if (bad_) return nullptr;
    char c = peek();
    Node* n = nullptr;
    switch (c) {
        case 'r': case 'V': case 'K': {
            // A run of qualifiers forms one node and one table entry, however many letters it has.
            // For "PKc" the table gets "char const" first and "char const*" second.
            u8 cv = 0;
            while (true) {
                if (eat('r')) cv |= 4;
                else if (eat('V')) cv |= 2;
                else if (eat('K')) cv |= 1;
                else break;
            }
            Node* inner = type();
            if (!inner) return fail();
            n = make(K::Qual);
            if (!n) return nullptr;
            n->a = inner, n->cv = cv;
            // Qualifiers on a function type are its member qualifiers.
            if (inner->kind == K::Function) {
                // The function node may already be in the table, so the qualifiers go on a copy.
                // Setting them on the original would also change every earlier use of the
                // unqualified type. The Qual node made above is then left unused.
                Node* f = make(K::Function);
                if (!f) return nullptr;
                *f = *inner;
                f->cv = cv;
                n = f;
            }
            add_sub(n);
            return n;
        }
        case 'P': case 'R': case 'O': {
            ++p_;
            Node* inner = type();
            if (!inner) return fail();
            n = make(c == 'P' ? K::Pointer : c == 'R' ? K::LRef : K::RRef);
            if (!n) return nullptr;
            n->a = inner;
            add_sub(n);
            return n;
        }
        case 'F': n = function_type(); break;
        case 'A': {
            ++p_;
            n = make(K::Array);
            if (!n) return nullptr;
            // The bound is kept as the digits written, or as an expression when it depends on a
            // template parameter. With neither, as in "A_i", the text stays empty and the type
            // prints as "int []".
            usize dim;
            const u8* start = p_;
            if (number(dim)) {
                n->text = Str::from_utf8_unchecked(reinterpret_cast<const char*>(start), usize(p_ - start));
            } else if (peek() != '_') {
                n->b = expression();
                if (!n->b) return fail();
            }
            if (!eat('_')) return fail();
            n->a = type();
            if (!n->a) return fail();
            break;
        }
        case 'M': {
            ++p_;
            // The class is written before the member type but printed after the first half of it:
            // "M1AFvvE" comes out as "void (A::*)()".
            Node* cls = type();
            Node* mem = cls ? type() : nullptr;
            if (!mem) return fail();
            n = make(K::PtrMem);
            if (!n) return nullptr;
            n->a = cls, n->b = mem;
            break;
        }
        case 'T': {
            n = template_param();
            if (!n) return nullptr;
            // The parameter is entered on its own first. If arguments follow, it is a template
            // template parameter and the combination is entered as a second candidate at the end.
            add_sub(n);
            if (peek() == 'I' && !in_template_args_) {
                Node* args = template_args();
                if (!args) return fail();
                Node* t = make(K::Template);
                if (!t) return nullptr;
                t->a = n, t->b = args;
                n = t;
            } else if (peek() == 'I') {
                Node* args = template_args();
                if (!args) return fail();
                Node* t = make(K::Template);
                if (!t) return nullptr;
                t->a = n, t->b = args;
                n = t;
            } else {
                return n;
            }
            break;
        }
        case 'S': {
            if (peek(1) == 't') {
                bool t, x;
                n = name(t, x);
                if (!n) return fail();
                break;
            }
            n = substitution();
            if (!n) return nullptr;
            // A substitution followed by arguments is a new type, for example a known template
            // with other arguments, and so gets its own entry, unlike the bare reference below.
            if (peek() == 'I') {
                Node* args = template_args();
                if (!args) return fail();
                Node* t = make(K::Template);
                if (!t) return nullptr;
                t->a = n, t->b = args;
                n = t;
                break;
            }
            return n;  // a substitution is not added again
        }
        case 'D': {
            if (peek(1) == 'p') {
                p_ += 2;
                Node* inner = type();
                if (!inner) return fail();
                n = make(K::PackExp);
                if (n) n->a = inner;
                break;
            }
            if (peek(1) == 't' || peek(1) == 'T') {
                p_ += 2;
                Node* e = expression();
                if (!e || !eat('E')) return fail();
                n = make(K::Decltype);
                if (n) n->a = e;
                break;
            }
            n = builtin_type();
            if (!n) return fail();
            return n;
        }
        case 'N': case 'Z': case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8':
        case '9': {
            bool t, x;
            n = name(t, x);
            if (!n) return fail();
            break;
        }
        case 'u': {
            ++p_;
            n = source_name();
            if (!n) return fail();
            break;
        }
        default:
            n = builtin_type();
            if (!n) return fail();
            return n;  // builtin types are not substitution candidates
    }
    if (!n) return fail();
    add_sub(n);
    return n;
}

Node* Parser::expr_primary() {
    Depth d(*this);
    if (!eat('L')) return fail();
    // The address of a function or object is a complete encoding without a type in front. It is
    // tested first because type() would reject the underscore.
    if (eat2("_Z")) {
        Node* e = encoding();
        if (!e || !eat('E')) return fail();
        return e;
    }
    Node* t = type();
    if (!t) return fail();
    const u8* start = p_;
    // The value is kept as written, without the sign letter and the closing E. For "Lin5E" the
    // type is int, the sign goes to cv and the text is "5", which prints as "-5".
    bool negative = eat('n');
    while (peek() && peek() != 'E') ++p_;
    if (!eat('E')) return fail();
    Node* n = make(K::Literal, Str::from_utf8_unchecked(reinterpret_cast<const char*>(start + negative),
                                                       usize(p_ - 1 - start - negative)));
    if (!n) return nullptr;
    n->a = t;
    n->cv = negative;
    return n;
}

Node* Parser::expression() {
    Depth d(*this);
    if (bad_) return nullptr;
    char c = peek();
    if (c == 'L') return expr_primary();
    if (c == 'T') return template_param();
    if (c == 'f' && peek(1) == 'p') {
        p_ += 2;
        while (peek() == 'r' || peek() == 'V' || peek() == 'K') ++p_;
        // "fp_" is the first parameter and "fp0_" the second; the qualifiers before the number are
        // dropped.
        usize v = 0;
        bool has = number(v);
        if (!eat('_')) return fail();
        Node* n = make(K::FunParam);
        if (n) n->n = has ? v + 2 : 1;
        return n;
    }
    if (eat2("tl")) {
        Node* t = type();
        if (!t) return fail();
        usize items = scratch_.len();
        while (!eat('E')) {
            if (bad_ || p_ == end_) return fail();
            Node* e = expression();
            if (!e) return fail();
            scratch_.push(e);
        }
        Node* n = make(K::Braced);
        if (!n) return nullptr;
        n->a = t, n->b = list_from(K::List, items);
        return n;
    }
    // Handled before the operator table because the first operand is a type. With an underscore a
    // list of arguments up to E follows, otherwise exactly one expression; the list kind later
    // tells the printer to put parentheses around the arguments.
    if (eat2("cv")) {
        Node* t = type();
        if (!t) return fail();
        Node* e;
        if (eat('_')) {
            usize items = scratch_.len();
            while (!eat('E')) {
                if (bad_ || p_ == end_) return fail();
                Node* x = expression();
                if (!x) return fail();
                scratch_.push(x);
            }
            e = list_from(K::List, items);
        } else {
            e = expression();
        }
        if (!e) return fail();
        Node* n = make(K::Cast);
        if (n) n->a = t, n->b = e;
        return n;
    }
    if (eat2("cl")) {
        Node* f = expression();
        if (!f) return fail();
        usize args = scratch_.len();
        while (!eat('E')) {
            if (bad_ || p_ == end_) return fail();
            Node* x = expression();
            if (!x) return fail();
            scratch_.push(x);
        }
        Node* n = make(K::Call);
        if (n) n->a = f, n->b = list_from(K::List, args);
        return n;
    }
    // Also in the operator table, but its operand is a type and the table's path reads
    // expressions, so it has to be caught here.
    if (eat2("st")) {
        Node* t = type();
        if (!t) return fail();
        Node* n = make(K::Prefix, "sizeof ");
        if (n) n->a = t;
        return n;
    }
    if (c >= '0' && c <= '9') {
        // An unresolved name: unlike a template name in a type, it is no
        // substitution candidate.
        bool x;
        Node* u = unqualified_name(nullptr, x);
        if (!u) return fail();
        if (peek() != 'I') return u;
        Node* args = template_args();
        if (!args) return fail();
        Node* t = make(K::Template);
        if (t) t->a = u, t->b = args;
        return t;
    }
    // A name looked up in a type that is not yet known, such as a member of a template parameter.
    // The name is parsed with that type as its scope and joined to it by "::".
    if (eat2("sr")) {
        Node* t = type();
        if (!t) return fail();
        bool x;
        Node* u = unqualified_name(t, x);
        if (!u) return fail();
        if (peek() == 'I') {
            Node* args = template_args();
            if (!args) return fail();
            Node* tt = make(K::Template);
            if (!tt) return nullptr;
            tt->a = u, tt->b = args;
            u = tt;
        }
        Node* n = make(K::Nested);
        if (n) n->a = t, n->b = u;
        return n;
    }
    const OperatorInfo* o = find_operator(c, peek(1));
    if (!o) return fail();
    p_ += 2;
    Str op = Str::from_utf8_unchecked(o->name, __builtin_strlen(o->name));
    if (o->arity == 1) {
        Node* e = expression();
        if (!e) return fail();
        Node* n = make(K::Prefix, op);
        if (n) n->a = e;
        return n;
    }
    if (o->arity == 2) {
        Node* l = expression();
        // The operands stand in source order after the operator, and the right one is not
        // attempted once the left has failed.
        Node* r = l ? expression() : nullptr;
        if (!r) return fail();
        Node* n = make(K::Binary, op);
        if (n) n->a = l, n->b = r;
        return n;
    }
    return fail();
}

}  // namespace

namespace {

// Walks the tree without changing it, since nodes may be shared. The context that decides how a
// node prints, such as the template arguments in force or the pack element in turn, is kept in the
// members, and each step that alters it restores it before returning. Once bad is set, further
// printing stops and the text must not be used.
class Printer {
   public:
    Vec<u8> out;
    bool bad = false;

    // The two halves surround whatever the type declares. For a pointer to an array of three ints
    // the left half is "int (*" and the right half ") [3]", together "int (*) [3]"; a function's
    // name would go between them.
    void print(const Node* n) {
        left(n);
        right(n);
    }

   private:
    int depth_ = 0;
    // Valid together with pack_index_: while this is set, meeting the same pack node prints just
    // the element at that index.
    const Node* pack_ = nullptr;  // the argument pack being expanded
    // The function whose return type is being printed: an array type met
    // there takes the function's declarator inside it, the way the usual
    // demanglers print it ("char (f(int)) [1]").
    const Node* enclosing_ = nullptr;
    // Set by the array branch of left() once it has printed the function's declarator, so that
    // encoding() does not print it a second time.
    bool enclosing_used_ = false;
    // Counts the pointers and references open around the current type. An array behind one of them
    // is not itself the return type, so it must not take the function's declarator.
    int modifiers_ = 0;
    // True while the element type of an array is being finished and is an array too; the next
    // bound then follows without a blank.
    bool array_right_ = false;
    // Argument lists of the function templates being printed, innermost last.
    Vec<const Node*> scopes_;

    // Inside a lambda's parameters, where a T_ names one of the lambda's
    // own auto parameters and prints as "auto:n".
    int lambda_params_ = 0;

    // The template argument a T_ stands for; nothing when out of scope.
    const Node* resolve(const Node* n) {
        // Stays unresolved on purpose: the outer template's arguments do not apply to a lambda's
        // own parameters.
        if (lambda_params_ && n && n->kind == K::TParam) return n;
        for (int hops = 0; n && n->kind == K::TParam; ++hops) {
            // An argument may itself be a T_, even one that leads back to itself, as in
            // "_Z1fIT_EvT_". The hop limit ends such a cycle, and an index beyond the innermost
            // list fails instead of reading past it.
            if (hops > 8 || scopes_.is_empty() || n->n >= scopes_[scopes_.len() - 1]->n) {
                bad = true;
                return nullptr;
            }
            n = scopes_[scopes_.len() - 1]->list[n->n];
        }
        // During an expansion the pack stands for its current element, which may be a T_ again and
        // is resolved in turn.
        if (n && n->kind == K::ArgPack && pack_ == n && pack_index_ < n->n) return resolve(n->list[pack_index_]);
        return n;
    }
    // Finds the argument list that belongs to the function itself. For A::f<int> the template node
    // is outermost and is found; for A<int>::f the outermost node is Nested, which gives null
    // because those arguments belong to the class.
    static const Node* template_of(const Node* name) {
        for (const Node* x = name; x;) {
            if (x->kind == K::Template) return x->b;
            x = x->kind == K::Local ? x->b : x->kind == K::AbiTag ? x->a : nullptr;
        }
        return nullptr;
    }
    usize pack_index_ = 0;

    struct Depth {
        Printer& p;
        Depth(Printer& q) : p(q) {
            if (++p.depth_ > MAX_DEPTH) p.bad = true;
        }
        ~Depth() { --p.depth_; }
    };

    void put(Str s) {
        // Text that would pass the limit is left out whole and marks the result as bad, so a
        // shortened name never reaches the caller.
        if (out.len() + s.len() > MAX_OUTPUT) {
            bad = true;
            return;
        }
        out.extend_from_slice(s.as_bytes());
    }
    void put(char c) {
        if (out.len() >= MAX_OUTPUT) {
            bad = true;
            return;
        }
        out.push(u8(c));
    }
    char last() const { return out.len() ? char(out[out.len() - 1]) : '\0'; }

    void join(const Node* l) {
        if (!l) return;
        bool first = true;
        for (usize i = 0; i < l->n; ++i) {
            // An empty pack should leave no stray comma. For int, an empty pack and char, the
            // comma written for the pack is taken back when nothing follows it, leaving "int,
            // char". If the empty pack comes first, the next entry still counts as first.
            usize mark = out.len();
            if (!first) put(", ");
            usize before = out.len();
            print(l->list[i]);
            if (out.len() == before) out.set_len(mark);  // an empty pack adds nothing
            else first = false;
        }
    }
    void template_args(const Node* l) {
        put('<');
        join(l);
        // Two closing brackets are kept apart, giving "A<B<int> >".
        if (last() == '>') put(' ');
        put('>');
    }
    void cv(u8 q) {
        if (q & 1) put(" const");
        if (q & 2) put(" volatile");
        if (q & 4) put(" restrict");
    }
    void ref(u8 r) {
        if (r == 1) put(" &");
        if (r == 2) put(" &&");
    }
    // A function: return type (unless left out), name, parameters.
    void encoding(const Node* n, bool with_return) {
        // Prints the left half of the return type, then name and parameters, then its right half.
        // "_Z1fIiEvT_" gives "void", a blank and "f<int>(int)". The surrounding state is saved
        // because another encoding can be met while this one prints, for example in a template
        // argument.
        const Node* ret = with_return ? n->b : nullptr;
        const Node* saved = enclosing_;
        bool saved_used = enclosing_used_;
        int saved_mods = modifiers_;
        if (ret) {
            enclosing_ = n;
            enclosing_used_ = false;
            modifiers_ = 0;
            left(ret);
            const Node* r = strip(ret);
            if (!enclosing_used_ && !(r && (r->kind == K::Function || r->kind == K::Array))) put(' ');
        }
        bool used = ret && enclosing_used_;
        // Cleared before the declarator, so that an array among the parameters does not take this
        // function's name into itself.
        enclosing_ = nullptr;
        if (!used) declarator(n);
        if (ret) right(ret);
        enclosing_ = saved;
        enclosing_used_ = saved_used;
        modifiers_ = saved_mods;
    }
    // Makes the function's template arguments the innermost scope for as long as its return type,
    // name and parameters print. Functions that are not templates leave the enclosing scope in
    // force.
    void scoped_encoding(const Node* n, bool with_return) {
        const Node* args = template_of(n->a);
        if (args) scopes_.push(args);
        encoding(n, with_return);
        if (args) scopes_.pop();
    }
    // Follows T_ to its argument, popping the scopes it was written in
    // into `popped` for the caller to restore; in a pack expansion, on to
    // the element being printed.
    const Node* unwrap(const Node* n, Vec<const Node*>& popped) {
        for (int hops = 0; n; ++hops) {
            if (hops > 8) {
                bad = true;
                return nullptr;
            }
            if (n->kind == K::ArgPack && n == pack_ && pack_index_ < n->n) {
                n = n->list[pack_index_];
                continue;
            }
            if (n->kind != K::TParam) break;
            if (scopes_.is_empty() || n->n >= scopes_[scopes_.len() - 1]->n) {
                bad = true;
                return nullptr;
            }
            const Node* top = scopes_[scopes_.len() - 1];
            n = top->list[n->n];
            // An argument was written outside the function it is given to, so a T_ inside it
            // refers to the next outer list. Removing the inner scope while the argument prints
            // gives it that meaning; leaving it in would look the index up in the wrong list.
            popped.push(top);
            scopes_.pop();
        }
        return n;
    }
    // These two vectors run in step: entry i of the second is the scope in which parameter node i
    // of the first was first printed, or null if there was none. They are not cleared while the
    // name prints.
    Vec<const Node*> saved_params_;
    Vec<const Node*> saved_scopes_;
    const Node* saved_scope(const Node* param) {
        for (usize i = 0; i < saved_params_.len(); ++i)
            if (saved_params_[i] == param) return saved_scopes_[i];
        const Node* top = scopes_.is_empty() ? nullptr : scopes_[scopes_.len() - 1];
        saved_params_.push(param);
        saved_scopes_.push(top);
        return top;
    }
    // Pushes the scopes back last removed first, so the stack ends up in its former order. Each
    // unwrap needs one restore after the argument has printed.
    void restore(Vec<const Node*>& popped) {
        while (!popped.is_empty()) scopes_.push(*popped.pop());
    }
    // One side of a template parameter: its argument's, read in the scope
    // the argument was written in. Split so that what surrounds the
    // parameter goes inside an array's or function's declarator
    // ("char const (&) [2]").
    // A function type under qualifiers, which open its declarator.
    bool qualified_function(const Node* n) {
        // The parser folds qualifiers written directly on a function type into the function node,
        // so this case arises only when a qualified T_ turns out to stand for a function.
        n = resolve(n);
        if (!n || n->kind != K::Qual) return false;
        const Node* in = strip(n);
        return in && in->kind == K::Function;
    }
    bool is_param_ref(const Node* n) const {
        // Pointers are left out because they neither collapse nor need the remembered scope; they
        // print through the ordinary path.
        return n->kind != K::Pointer && n->a && n->a->kind == K::TParam && !lambda_params_;
    }
    void param_side(const Node* n, bool left_side) {
        Vec<const Node*> popped;
        const Node* arg = unwrap(n, popped);
        if (arg) left_side ? left(arg) : right(arg);
        restore(popped);
    }
    // One side of a reference to a template parameter: the parameter is
    // looked up in the scope where this node was first printed (a
    // substitution may bring it back elsewhere), and a reference to a
    // reference collapses, & winning.
    void param_ref_side(const Node* n, bool left_side) {
        const Node* scope = saved_scope(n->a);
        if (scope) scopes_.push(scope);
        Vec<const Node*> popped;
        const Node* inner = unwrap(n->a, popped);
        if (inner) {
            // A temporary node takes the place of the reference, since the shared node must stay
            // as it is. With T_ standing for int& and the parameter T_&&, the kind becomes LRef
            // and the inner type int, so the result is "int&" and not "int&&&".
            Node tmp{n->kind};
            tmp.a = const_cast<Node*>(inner);
            if (inner->kind == K::LRef || inner->kind == K::RRef) {
                tmp.kind = n->kind == K::LRef || inner->kind == K::LRef ? K::LRef : K::RRef;
                tmp.a = inner->a;
            }
            left_side ? left(&tmp) : right(&tmp);
        }
        restore(popped);
        if (scope) scopes_.pop();
    }
    void declarator(const Node* enc) {
        print(enc->a);
        params(enc->c);
        cv(enc->cv);
        ref(enc->ref);
    }
    void number(usize v) {
        // Digits come out lowest first and are written backwards. Twenty digits are enough for any
        // 64-bit value, and the do loop makes zero print as "0".
        char buf[24];
        int k = 0;
        do buf[k++] = char('0' + v % 10), v /= 10;
        while (v);
        while (k) put(buf[--k]);
    }
    void params(const Node* l) {
        put('(');
        join(l);
        put(')');
    }
    // The last plain name of a scope: the class name of a constructor.
    void class_name(const Node* n) {
        Depth d(*this);
        if (bad || !n) return;
        switch (n->kind) {
            case K::Nested: return class_name(n->b);
            case K::Template: return class_name(n->a);
            case K::AbiTag: return class_name(n->a);
            case K::Name: {
                Str t = n->text;
                usize cut = 0;
                for (usize i = 0; i + 1 < t.len(); ++i)
                    if (t.as_bytes().as_ptr()[i] == ':' && t.as_bytes().as_ptr()[i + 1] == ':') cut = i + 2;
                put(Str::from_utf8_unchecked(t.as_bytes().slice_from(cut)));
                return;
            }
            default: print(n);
        }
    }
    // Looks through template parameters and qualifiers to the type underneath. The branches for
    // pointers, references and members use it to see whether parentheses are needed, so a T_ that
    // stands for a function is treated like a function written out.
    const Node* strip(const Node* n) {
        n = resolve(n);
        while (n && n->kind == K::Qual) n = resolve(n->a);
        return n;
    }
    // Finds the pack that sets how often an expansion repeats: the first one met going through a,
    // b, c and then the list. Expansions nested inside are not entered, since they repeat over
    // their own pack. Null means there is nothing to expand over.
    const Node* find_pack(const Node* n, int depth) {
        if (!n || depth > 32) return nullptr;
        if (n->kind == K::ArgPack) return n;
        if (n->kind == K::TParam) {
            if (scopes_.is_empty() || n->n >= scopes_[scopes_.len() - 1]->n) return nullptr;
            const Node* arg = scopes_[scopes_.len() - 1]->list[n->n];
            return arg->kind == K::ArgPack ? arg : nullptr;
        }
        // Names are leaves: a standard abbreviation keeps its letter in b.
        if (n->kind == K::PackExp || n->kind == K::Name) return nullptr;
        if (const Node* p = find_pack(n->a, depth + 1)) return p;
        if (const Node* p = find_pack(n->b, depth + 1)) return p;
        if (const Node* p = find_pack(n->c, depth + 1)) return p;
        // The test on list matters because some kinds keep a plain number in n and have no list.
        for (usize i = 0; i < n->n && n->list; ++i)
            if (const Node* p = find_pack(n->list[i], depth + 1)) return p;
        return nullptr;
    }

    void literal(const Node* n) {
        const Node* t = n->a;
        Str ty = t->kind == K::Name ? t->text : Str();
        auto is = [&](const char* s) { return ty == Str::from_utf8_unchecked(s, __builtin_strlen(s)); };
        if (is("bool") && (n->text == "0" || n->text == "1") && !n->cv) {
            put(n->text == "0" ? Str("false") : Str("true"));
            return;
        }
        if (is("decltype(nullptr)") && n->text == "0") {
            put("(decltype(nullptr))0");
            return;
        }
        // The common integer types show their type by a suffix, others by a cast in front: "Lj5E"
        // prints as "5u" and "Lc65E" as "(char)65". A null suffix selects the cast, while int has
        // an empty one and shows just the number.
        const char* suffix = is("int") ? "" : is("unsigned int") ? "u" : is("long") ? "l" : is("unsigned long") ? "ul"
                             : is("long long") ? "ll" : is("unsigned long long") ? "ull" : nullptr;
        if (!suffix) {
            put('(');
            print(t);
            put(')');
        }
        if (n->cv) put('-');
        put(n->text);
        if (suffix) put(Str::from_utf8_unchecked(suffix, __builtin_strlen(suffix)));
    }

    // Prints everything that stands before the declared name. Kinds that are not types, such as
    // names, expressions and literals, print completely here and have no right half.
    void left(const Node* n) {
        Depth d(*this);
        if (bad || !n) return;
        switch (n->kind) {
            case K::Name:
                if (n->ref == 0xff) {
                    put("operator");
                    char c = n->text.len() ? n->text.as_bytes().as_ptr()[0] : '\0';
                    // Word operators need a blank, as in "operator new", while symbols follow
                    // directly, as in "operator+". The entries that end in a blank for use in
                    // expressions lose it below.
                    if (c >= 'a' && c <= 'z') put(' ');
                    put(n->text);
                    if (last() == ' ') out.set_len(out.len() - 1);
                } else if (n->cv == 0xff) {
                    put("operator\"\" ");
                    put(n->text);
                } else {
                    put(n->text);
                }
                return;
            case K::Nested: print(n->a), put("::"), print(n->b); return;
            case K::Template: print(n->a), template_args(n->b); return;
            case K::CtorDtor:
                if (n->cv) put('~');
                // The name recorded while parsing is preferred; the scope is searched for a class
                // name only when there was none.
                if (n->text.len()) put(n->text);
                else class_name(n->a);
                return;
            case K::ConvOp: put("operator "), print(n->a); return;
            case K::Lambda:
                if (n->cv == 1) {
                    put("{unnamed type#");
                } else {
                    put("{lambda");
                    // A counter, because a lambda's parameter can contain another lambda. A
                    // generic lambda "UlT_E_" prints as "{lambda(auto:1)#1}".
                    ++lambda_params_;
                    params(n->a);
                    --lambda_params_;
                    put('#');
                }
                {
                    char buf[24];
                    int k = 0;
                    usize v = n->n;
                    do buf[k++] = char('0' + v % 10), v /= 10;
                    while (v);
                    while (k) put(buf[--k]);
                }
                put('}');
                return;
            case K::Local:
                // The enclosing function is shown without its return type.
                if (n->a->kind == K::Encoding) scoped_encoding(n->a, false);
                else print(n->a);
                put("::");
                print(n->b);
                return;
            case K::AbiTag: print(n->a), put("[abi:"), put(n->text), put(']'); return;
            case K::Clone: print(n->a), put(" [clone "), put(n->text), put(']'); return;
            case K::Special:
                put(n->text);
                print(n->a);
                if (n->b) put("-in-"), print(n->b);
                return;
            case K::Encoding: scoped_encoding(n, true); return;
            case K::TParam: {
                if (lambda_params_) {
                    put("auto:");
                    number(n->n + 1);
                    return;
                }
                param_side(n, true);
                return;
            }
            case K::Qual: {
                left(n->a);
                // An array's element takes the qualifiers, in the order
                // they are written ("char volatile const [2]").
                const Node* in = strip(n->a);
                if (in && in->kind == K::Array) {
                    if (n->cv & 4) put(" restrict");
                    if (n->cv & 2) put(" volatile");
                    if (n->cv & 1) put(" const");
                } else {
                    // A qualified function type (a template argument):
                    // the qualifiers open its declarator ("void ( const)()").
                    if (in && in->kind == K::Function) put('(');
                    cv(n->cv);
                }
                return;
            }
            case K::Pointer: case K::LRef: case K::RRef: {
                if (is_param_ref(n)) {
                    param_ref_side(n, true);
                    return;
                }
                const Node* in = strip(n->a);
                Str sym = n->kind == K::Pointer ? Str("*") : n->kind == K::LRef ? Str("&") : Str("&&");
                ++modifiers_;
                left(n->a);
                --modifiers_;
                // The symbol has to go inside parentheses before a parameter list or an array
                // bound. A function's left half already ends in a blank, so it needs only the
                // bracket, whereas an array brings the blank along. Under qualifiers the bracket
                // is already open, and a second one would never be closed.
                if (in && in->kind == K::Function) {
                    if (!qualified_function(n->a)) put('(');
                } else if (in && in->kind == K::Array) {
                    put(" (");
                }
                put(sym);
                return;
            }
            case K::Function: print(n->a), put(' '); return;
            case K::Array:
                left(n->a);
                // The array is the return type itself, so the function's declarator goes between
                // element type and bound. The pointer is cleared during the call to keep arrays in
                // the parameters from doing the same, and put back afterwards; the used flag stops
                // a repeat.
                if (enclosing_ && !enclosing_used_ && modifiers_ == 0) {
                    const Node* e = enclosing_;
                    enclosing_used_ = true;
                    enclosing_ = nullptr;
                    put(" (");
                    declarator(e);
                    put(')');
                    enclosing_ = e;
                }
                return;
            case K::PtrMem: {
                const Node* in = strip(n->b);
                left(n->b);
                if (in && in->kind == K::Function) put('(');
                else put(' ');
                print(n->a);
                put("::*");
                return;
            }
            case K::List: join(n); return;
            case K::ArgPack:
                // Inside an expansion just the current element prints, otherwise the whole pack
                // with commas, as in a template's argument list.
                if (pack_ == n) {
                    if (pack_index_ < n->n) print(n->list[pack_index_]);
                } else {
                    join(n);
                }
                return;
            case K::Literal: literal(n); return;
            case K::Braced: print(n->a), put('{'), join(n->b), put('}'); return;
            case K::Cast:
                put('('), print(n->a), put(')');
                if (n->b->kind == K::List) put('('), join(n->b), put(')');
                else print(n->b);
                return;
            case K::Call: print(n->a), put('('), join(n->b), put(')'); return;
            case K::Decltype: put("decltype ("), print(n->a), put(')'); return;
            case K::FunParam: {
                put("{parm#");
                char buf[24];
                int k = 0;
                usize v = n->n;
                do buf[k++] = char('0' + v % 10), v /= 10;
                while (v);
                while (k) put(buf[--k]);
                put('}');
                return;
            }
            case K::Prefix:
                put(n->text);
                if (n->text == "&" && n->a->kind == K::Encoding) {
                    // The address of a function: a member that is no
                    // template reads as a pointer to member ("&A::f"), any
                    // other function whole, in parentheses.
                    const Node* e = n->a;
                    if (!e->b && e->a && e->a->kind == K::Nested) print(e->a);
                    else put('('), print(e), put(')');
                } else if (n->text == "&" && n->a->kind != K::Literal) print(n->a);
                else put('('), print(n->a), put(')');
                return;
            case K::Binary: put('('), print(n->a), put(')'), put(n->text), put('('), print(n->b), put(')'); return;
            case K::PackExp: {
                // Prints the pattern once for each element. With T_ standing for the pack int,
                // char, the expansion "DpT_" gives "int, char", and an empty pack gives nothing,
                // which join() then notices. Without a pack the pattern is shown with "..." after
                // it. The previous pack and index are saved because expansions can nest.
                const Node* pack = find_pack(n->a, 0);
                if (!pack) {
                    print(n->a);
                    put("...");
                    return;
                }
                const Node* saved = pack_;
                usize saved_index = pack_index_;
                pack_ = pack;
                for (usize i = 0; i < pack->n; ++i) {
                    if (i) put(", ");
                    pack_index_ = i;
                    print(n->a);
                }
                pack_ = saved;
                pack_index_ = saved_index;
                return;
            }
            case K::VendorQual: print(n->a), put(' '), put(n->text); return;
        }
    }

    // Closes what left() opened, so the conditions for brackets here must match the ones there;
    // changing only one side leaves the output unbalanced. Kinds without an entry have nothing to
    // print after the name.
    void right(const Node* n) {
        Depth d(*this);
        if (bad || !n) return;
        switch (n->kind) {
            case K::Qual:
                if (qualified_function(n)) put(')');
                right(n->a);
                return;
            case K::TParam:
                if (!lambda_params_) param_side(n, false);
                return;
            case K::Pointer: case K::LRef: case K::RRef: {
                if (is_param_ref(n)) {
                    param_ref_side(n, false);
                    return;
                }
                const Node* in = strip(n->a);
                // A qualified function closes its own declarator.
                if (in && (in->kind == K::Function || in->kind == K::Array) && !qualified_function(n->a)) put(')');
                right(n->a);
                return;
            }
            case K::Function:
                params(n->b);
                cv(n->cv);
                ref(n->ref);
                return;
            case K::Array: {
                // Dimensions of nested arrays follow each other directly.
                put(array_right_ ? Str("[") : Str(" ["));
                // For an array of two arrays of three ints the outer bound prints first with a
                // blank, then the inner one directly, giving "int [2][3]". The flag is off while a
                // bound prints, as an expression there may contain array types of its own.
                bool saved = array_right_;
                array_right_ = false;
                if (n->b) print(n->b);
                else put(n->text);
                put(']');
                array_right_ = n->a && n->a->kind == K::Array;
                right(n->a);
                array_right_ = saved;
                return;
            }
            case K::PtrMem: {
                const Node* in = strip(n->b);
                if (in && in->kind == K::Function) put(')');
                right(n->b);
                return;
            }
            default: return;
        }
    }
};

}  // namespace

// Returns None for anything that is not a complete mangled name within the limits, and SymbolName
// then falls back on the raw bytes. The shortest length accepted is "_Z" and one more character.
Option<String> demangle(Str mangled) {
    if (mangled.len() < 3 || mangled.len() > 16384) return None;
    Parser p(mangled);
    Node* n = p.parse_mangled();
    if (!n || p.bad()) return None;
    Printer out;
    // A first guess at the size, to save regrowing; MAX_OUTPUT remains the real limit.
    out.out.reserve(mangled.len() * 2);
    // The parser is still alive here, which the printer depends on because the tree lies in the
    // parser's memory.
    out.print(n);
    if (out.bad) return None;
    return String::from_utf8_unchecked(static_cast<Vec<u8>&&>(out.out));
}

}  // namespace quor::std::backtrace_qr::symbolize::demangle
