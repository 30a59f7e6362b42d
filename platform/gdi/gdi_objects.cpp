/*
 * Implements device contexts, bitmaps, fonts, brushes and regions over Cairo surfaces. A handle is
 * the address of its object, and it counts as valid when the matching set in Objects holds it or
 * it is a stock object. Entry points take the table's lock, find the object and then read or
 * change it. Drawing goes from a DC handle through GetDcTarget, which resolves surface, origin and
 * clip, to CreateDcContext, which sets up a Cairo context from them. The lock is not recursive, so
 * code holding it must not call a function that takes it.
 */
#include "winsim/gdi.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "gdi/surface_dc.h"
#include "winsim/display_control.h"
#include "winsim/errors.h"
#include "winsim/kernel.h"
#include "winsim/window_manager.h"

namespace {

// A bitmap is selected into at most one memory DC, recorded in selectedInto; DeleteObject refuses
// it while that is set. For a section, the program writes directly to the surface's pixels.
struct GdiBitmap {
    cairo_surface_t* surface = nullptr;  // owned
    int bitsPerPixel = 32;
    bool section = false;
    bool stock = false;
    HDC selectedInto = nullptr;  // stock bitmaps are never marked
};

// Fonts and brushes count the DCs they are selected into: deleting one that
// is selected fails, as on Windows.
struct GdiFont {
    LOGFONTW description{};
    bool stock = false;
    int selected = 0;
};

struct GdiBrush {
    COLORREF color = 0;
    bool hollow = false;
    bool stock = false;
    int selected = 0;
};

// Normalised: an empty region is all zeros.
struct GdiRegion {
    RECT rect{0, 0, 0, 0};
};

enum class DcKind { Memory, Surface };

// A memory DC draws on its selected bitmap and leaves surface null; a surface DC holds its own
// reference to a surface and leaves bitmap null. origin, clip and excluded are in surface pixels,
// and viewport is added on top of origin. font and brush must be set before the DC enters the
// table, since SelectObject and ReleaseSelected use them without a null test.
struct DeviceContext {
    DcKind kind = DcKind::Memory;
    GdiBitmap* bitmap = nullptr;          // memory DCs
    cairo_surface_t* surface = nullptr;   // surface DCs, referenced
    POINT origin{0, 0};                   // surface DCs
    RECT clip{0, 0, 0, 0};                // surface DCs
    std::vector<RECT> excluded;           // surface DCs: holes in the clip
    POINT viewport{0, 0};
    GdiFont* font = nullptr;    // set when made
    GdiBrush* brush = nullptr;  // set when made
    COLORREF textColor = RGB(0, 0, 0);
    COLORREF backgroundColor = RGB(255, 255, 255);
    int backgroundMode = OPAQUE;
};

// One lock guards the sets and the objects they hold. Membership is what makes a handle valid, so
// an object is erased here before it is freed.
struct Objects {
    std::mutex lock;
    std::unordered_set<GdiBitmap*> bitmaps;
    std::unordered_set<DeviceContext*> dcs;
    std::unordered_set<GdiFont*> fonts;
    std::unordered_set<GdiBrush*> brushes;
    std::unordered_set<GdiRegion*> regions;
};

// Never destroyed: DCs and bitmaps may be freed by other static destructors.
Objects& Table()
{
    static Objects* objects = new Objects;
    return *objects;
}

// The 1x1 monochrome bitmap every memory DC starts with.
GdiBitmap* StockMonochrome()
{
    // Built once on first use and kept out of the bitmaps set, so FindBitmap compares against it
    // separately. It can be selected into many DCs at once, which is why selectedInto is left
    // alone for it.
    static GdiBitmap* stock = [] {
        auto* bitmap = new GdiBitmap;
        bitmap->surface = cairo_image_surface_create(CAIRO_FORMAT_A1, 1, 1);
        bitmap->bitsPerPixel = 1;
        bitmap->stock = true;
        return bitmap;
    }();
    return stock;
}

GdiFont* MakeStockFont(const wchar_t* face, LONG height, LONG weight)
{
    auto* font = new GdiFont;
    font->stock = true;
    font->description.lfHeight = height;
    font->description.lfWeight = weight;
    font->description.lfCharSet = DEFAULT_CHARSET;
    // Copies at most LF_FACESIZE - 1 characters. The description starts zeroed, so the last one
    // remains as terminator.
    for (int i = 0; face[i] != 0 && i < LF_FACESIZE - 1; ++i)
        font->description.lfFaceName[i] = face[i];
    return font;
}

GdiBrush* MakeStockBrush(COLORREF color, bool hollow)
{
    auto* brush = new GdiBrush;
    brush->stock = true;
    brush->color = color;
    brush->hollow = hollow;
    return brush;
}

// The stock objects; never deleted.
GdiFont* SystemFont()
{
    // In a LOGFONTW a positive height means the cell height and a negative one, as in GuiFont, the
    // character height.
    static GdiFont* font = MakeStockFont(L"System", 16, FW_BOLD);
    return font;
}

GdiFont* GuiFont()
{
    static GdiFont* font = MakeStockFont(L"Tahoma", -11, FW_NORMAL);
    return font;
}

// Returns null for an index that is not one of these three brushes; GetStockObject passes that on
// to its caller.
GdiBrush* StockBrush(int index)
{
    static GdiBrush* white = MakeStockBrush(RGB(255, 255, 255), false);
    static GdiBrush* black = MakeStockBrush(RGB(0, 0, 0), false);
    static GdiBrush* hollow = MakeStockBrush(0, true);
    switch (index) {
    case WHITE_BRUSH:
        return white;
    case BLACK_BRUSH:
        return black;
    case NULL_BRUSH:
        return hollow;
    default:
        return nullptr;
    }
}

// The cast alone proves nothing about the handle: the pointer is only compared until it matches a
// stock font or a set member. A handle of another kind, or null, therefore gives null. The caller
// holds the lock, as for the other Find functions.
GdiFont* FindFont(Objects& objects, HGDIOBJ object)
{
    auto* font = static_cast<GdiFont*>(object);
    if (font == SystemFont() || font == GuiFont())
        return font;
    return objects.fonts.count(font) != 0 ? font : nullptr;
}

GdiBrush* FindBrush(Objects& objects, HGDIOBJ object)
{
    auto* brush = static_cast<GdiBrush*>(object);
    if (brush == StockBrush(WHITE_BRUSH) || brush == StockBrush(BLACK_BRUSH) || brush == StockBrush(NULL_BRUSH))
        return brush;
    return objects.brushes.count(brush) != 0 ? brush : nullptr;
}

// Gives a new DC its first font and brush.
void SelectDefaults(DeviceContext& context)
{
    // The stock objects' counts are not raised here although ReleaseSelected lowers them. That
    // does no harm to deletion, because DeleteObject tests stock before it looks at the count.
    context.font = SystemFont();
    context.brush = StockBrush(WHITE_BRUSH);
}

// Lets go of what a DC being deleted holds selected.
void ReleaseSelected(DeviceContext& context)
{
    --context.font->selected;
    --context.brush->selected;
}

DeviceContext* FindDc(Objects& objects, HDC dc)
{
    auto* context = reinterpret_cast<DeviceContext*>(dc);
    return objects.dcs.count(context) != 0 ? context : nullptr;
}

GdiRegion* FindRegion(Objects& objects, HGDIOBJ object)
{
    auto* region = static_cast<GdiRegion*>(object);
    return objects.regions.count(region) != 0 ? region : nullptr;
}

// Orders the corners, then reduces a rectangle without area to zeros. {10, 20, 5, 8} becomes {5,
// 8, 10, 20}, while {3, 4, 3, 9} has no width and becomes {0, 0, 0, 0}.
RECT NormalRegion(const RECT& rect)
{
    RECT out{std::min(rect.left, rect.right), std::min(rect.top, rect.bottom), std::max(rect.left, rect.right),
             std::max(rect.top, rect.bottom)};
    if (out.left == out.right || out.top == out.bottom)
        out = RECT{0, 0, 0, 0};
    return out;
}

GdiBitmap* FindBitmap(Objects& objects, HGDIOBJ object)
{
    auto* bitmap = static_cast<GdiBitmap*>(object);
    if (bitmap == StockMonochrome())
        return bitmap;
    return objects.bitmaps.count(bitmap) != 0 ? bitmap : nullptr;
}

// The display profile, read at the first question of the process; a damaged
// profile leaves the defaults rather than failing a device query.
const winsim::MachineDisplay& Display()
{
    // The static is initialised once, so a profile written later in the process does not change
    // what GetDeviceCaps answers.
    static const winsim::MachineDisplay display = [] {
        try {
            return winsim::ReadMachineDisplay();
        } catch (const std::exception&) {
            return winsim::MachineDisplay{};
        }
    }();
    return display;
}

// Fills target with a borrowed surface; no reference is taken for the caller. The caller holds the
// table's lock, so that the DC and its bitmap cannot change meanwhile.
bool TargetOf(const DeviceContext& context, winsim::DcTarget& target)
{
    if (context.kind == DcKind::Memory) {
        target.surface = context.bitmap->surface;
        // The program writes a section's pixels behind Cairo's back: without
        // this Cairo may take a fresh surface for still blank.
        if (context.bitmap->section)
            cairo_surface_mark_dirty(target.surface);
        // The viewport moves the logical origin but not the clip, which stays the whole bitmap in
        // surface pixels.
        target.origin = context.viewport;
        target.clip = {0, 0, cairo_image_surface_get_width(target.surface),
                       cairo_image_surface_get_height(target.surface)};
    } else {
        target.surface = context.surface;
        // Both offsets add up: an origin of (100, 50) with a viewport of (-10, 5) puts logical (0,
        // 0) at surface pixel (90, 55).
        target.origin = {context.origin.x + context.viewport.x, context.origin.y + context.viewport.y};
        target.clip = context.clip;
        target.excluded = context.excluded;
    }
    return true;
}

// Takes the table's lock itself, so callers must have released it. The surface belongs to the new
// bitmap, and DeleteObject frees both.
GdiBitmap* NewBitmap(cairo_format_t format, int width, int height)
{
    cairo_surface_t* surface = cairo_image_surface_create(format, width, height);
    // Cairo reports a failed creation through the status of a surface that is not null, so a null
    // test would miss it.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    auto* bitmap = new GdiBitmap;
    bitmap->surface = surface;
    bitmap->bitsPerPixel = format == CAIRO_FORMAT_A1 ? 1 : 32;
    Objects& objects = Table();
    std::lock_guard guard(objects.lock);
    objects.bitmaps.insert(bitmap);
    return bitmap;
}

// Cairo's surfaces are limited to this many pixels a side.
constexpr int kLargestSide = 32767;

}  // namespace

HDC WINAPI CreateCompatibleDC(HDC dc)
{
    Objects& objects = Table();
    std::lock_guard guard(objects.lock);
    // A null dc is allowed and means no particular device. A given one is only checked for
    // validity; nothing is copied from it.
    if (dc != nullptr && FindDc(objects, dc) == nullptr) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    auto* context = new DeviceContext;
    // The new DC holds a one-bit bitmap until another is selected, so CreateCompatibleBitmap on it
    // makes a monochrome bitmap.
    context->bitmap = StockMonochrome();
    SelectDefaults(*context);
    objects.dcs.insert(context);
    return reinterpret_cast<HDC>(context);
}

BOOL WINAPI DeleteDC(HDC dc)
{
    DeviceContext* context = nullptr;
    {
        Objects& objects = Table();
        std::lock_guard guard(objects.lock);
        context = FindDc(objects, dc);
        if (context == nullptr) {
            ::SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        // Once the DC has left the set, no lookup finds it, so the surface and the object can be
        // freed after the lock is released.
        objects.dcs.erase(context);
        ReleaseSelected(*context);
        // Frees the bitmap for selection into another DC and for deletion. The bitmap itself is
        // not destroyed with the DC.
        if (context->bitmap != nullptr && !context->bitmap->stock)
            context->bitmap->selectedInto = nullptr;
    }
    if (context->surface != nullptr)
        cairo_surface_destroy(context->surface);
    delete context;
    return TRUE;
}

HBITMAP WINAPI CreateCompatibleBitmap(HDC dc, int width, int height)
{
    if (width < 0 || height < 0 || width > kLargestSide || height > kLargestSide) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    bool monochrome = false;
    bool section = false;
    {
        // The facts are copied out inside this block so that the lock is released before NewBitmap
        // takes it again; holding it across the call would deadlock.
        Objects& objects = Table();
        std::lock_guard guard(objects.lock);
        DeviceContext* context = FindDc(objects, dc);
        if (context == nullptr) {
            ::SetLastError(ERROR_INVALID_HANDLE);
            return nullptr;
        }
        monochrome = context->kind == DcKind::Memory && context->bitmap->bitsPerPixel == 1;
        section = context->kind == DcKind::Memory && context->bitmap->section;
    }
    // A zero side gives the shared stock bitmap, whatever the other side is. The DC has been
    // checked by then, so a bad handle still fails.
    if (width == 0 || height == 0)
        return reinterpret_cast<HBITMAP>(StockMonochrome());
    GdiBitmap* bitmap = NewBitmap(monochrome ? CAIRO_FORMAT_A1 : CAIRO_FORMAT_ARGB32, width, height);
    // A DC holding a section makes sections: their pixels are the program's.
    if (bitmap != nullptr)
        bitmap->section = section;
    return reinterpret_cast<HBITMAP>(bitmap);
}

HBITMAP WINAPI CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD)
{
    // Cleared before the checks, so a failed call leaves no stale pointer behind.
    if (bits != nullptr)
        *bits = nullptr;
    if (dc != nullptr) {
        Objects& objects = Table();
        std::lock_guard guard(objects.lock);
        if (FindDc(objects, dc) == nullptr) {
            ::SetLastError(ERROR_INVALID_HANDLE);
            return nullptr;
        }
    }
    // Accepts uncompressed 32-bit sections without a file mapping. The height must be negative,
    // which in a DIB means rows from the top down, the order in which Cairo stores them.
    if (info == nullptr || info->bmiHeader.biSize < sizeof(BITMAPINFOHEADER) || usage != DIB_RGB_COLORS ||
        section != nullptr || info->bmiHeader.biBitCount != 32 || info->bmiHeader.biCompression != BI_RGB ||
        info->bmiHeader.biPlanes != 1 || info->bmiHeader.biWidth <= 0 || info->bmiHeader.biHeight >= 0 ||
        info->bmiHeader.biWidth > kLargestSide || info->bmiHeader.biHeight < -kLargestSide) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // The negative height is turned into a row count: biHeight -480 gives a surface 480 pixels
    // high.
    GdiBitmap* bitmap = NewBitmap(CAIRO_FORMAT_ARGB32, info->bmiHeader.biWidth, -info->bmiHeader.biHeight);
    if (bitmap == nullptr)
        return nullptr;
    bitmap->section = true;
    // The pointer leads into the surface's own memory, so it ends when DeleteObject frees the
    // bitmap.
    if (bits != nullptr)
        *bits = cairo_image_surface_get_data(bitmap->surface);
    return reinterpret_cast<HBITMAP>(bitmap);
}

// Tries the object as font, then brush, then bitmap, and returns what it replaced so that the
// caller can select it back. Fonts and brushes go into either kind of DC, bitmaps only into memory
// DCs.
HGDIOBJ WINAPI SelectObject(HDC dc, HGDIOBJ object)
{
    Objects& objects = Table();
    std::lock_guard guard(objects.lock);
    DeviceContext* context = FindDc(objects, dc);
    if (context != nullptr) {
        if (GdiFont* font = FindFont(objects, object); font != nullptr) {
            GdiFont* previous = context->font;
            // Lowering the old count before raising the new one also works when both are the same
            // font: 1 goes to 0 and back to 1.
            --previous->selected;
            ++font->selected;
            context->font = font;
            return previous;
        }
        if (GdiBrush* brush = FindBrush(objects, object); brush != nullptr) {
            GdiBrush* previous = context->brush;
            --previous->selected;
            ++brush->selected;
            context->brush = brush;
            return previous;
        }
    }
    GdiBitmap* bitmap = FindBitmap(objects, object);
    if (context == nullptr || bitmap == nullptr || context->kind != DcKind::Memory) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    GdiBitmap* previous = context->bitmap;
    // Must come before the selectedInto test, which would otherwise refuse a bitmap for being
    // selected into this very DC.
    if (bitmap == previous)
        return previous;
    // A bitmap held by another DC is refused, and this DC keeps the one it has.
    if (!bitmap->stock && bitmap->selectedInto != nullptr) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // The old bitmap is released before the new one is marked, so selectedInto and context->bitmap
    // agree when the lock is released. Stock bitmaps are skipped on both sides.
    if (!previous->stock)
        previous->selectedInto = nullptr;
    if (!bitmap->stock)
        bitmap->selectedInto = dc;
    context->bitmap = bitmap;
    return previous;
}

HGDIOBJ WINAPI GetCurrentObject(HDC dc, UINT type)
{
    Objects& objects = Table();
    std::lock_guard guard(objects.lock);
    DeviceContext* context = FindDc(objects, dc);
    if (context != nullptr && type == OBJ_FONT)
        return context->font;
    if (context != nullptr && type == OBJ_BRUSH)
        return context->brush;
    // A surface DC has no bitmap object to hand out, so asking it for OBJ_BITMAP fails like an
    // unknown type.
    if (context == nullptr || type != OBJ_BITMAP || context->kind != DcKind::Memory) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return context->bitmap;
}

// Stock objects report success and stay alive. A font, brush or bitmap still selected into a DC
// gives FALSE and remains valid, so the caller must select something else first. Regions are not
// selected into DCs here and go at once.
BOOL WINAPI DeleteObject(HGDIOBJ object)
{
    GdiBitmap* bitmap = nullptr;
    {
        Objects& objects = Table();
        std::lock_guard guard(objects.lock);
        if (GdiFont* font = FindFont(objects, object); font != nullptr) {
            if (font->stock)
                return TRUE;
            if (font->selected > 0)
                return FALSE;
            objects.fonts.erase(font);
            delete font;
            return TRUE;
        }
        if (GdiBrush* brush = FindBrush(objects, object); brush != nullptr) {
            if (brush->stock)
                return TRUE;
            if (brush->selected > 0)
                return FALSE;
            objects.brushes.erase(brush);
            delete brush;
            return TRUE;
        }
        if (GdiRegion* region = FindRegion(objects, object); region != nullptr) {
            objects.regions.erase(region);
            delete region;
            return TRUE;
        }
        bitmap = FindBitmap(objects, object);
        if (bitmap == nullptr) {
            ::SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        if (bitmap->stock)
            return TRUE;
        // Freeing the pixels under a DC would leave it drawing into freed memory.
        if (bitmap->selectedInto != nullptr)
            return FALSE;
        // Off the table first, then freed outside the lock: from here on the handle is unknown to
        // other calls.
        objects.bitmaps.erase(bitmap);
    }
    cairo_surface_destroy(bitmap->surface);
    delete bitmap;
    return TRUE;
}

// Answers for fonts and bitmaps; other handles, brushes included, fail. With a null buffer it
// returns the size needed. A short buffer is accepted for a font but refused for a bitmap.
int WINAPI GetObjectW(HGDIOBJ object, int size, LPVOID buffer)
{
    Objects& objects = Table();
    std::lock_guard guard(objects.lock);
    if (GdiFont* font = FindFont(objects, object); font != nullptr) {
        if (buffer == nullptr)
            return sizeof(LOGFONTW);
        // A shorter buffer takes the description's first bytes, as on Windows.
        const int copied = std::min(size, static_cast<int>(sizeof(LOGFONTW)));
        if (copied <= 0) {
            ::SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        std::memcpy(buffer, &font->description, copied);
        return copied;
    }
    GdiBitmap* bitmap = FindBitmap(objects, object);
    if (bitmap == nullptr) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (buffer == nullptr)
        return sizeof(BITMAP);
    if (size < static_cast<int>(sizeof(BITMAP))) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // For example, a monochrome bitmap 17 pixels wide gives (17 + 15) / 16 * 2 = 4 bytes a row,
    // and a 32-bit one gives 17 * 4 = 68. bmBits stays null unless the bitmap is a section.
    BITMAP facts{};
    facts.bmWidth = cairo_image_surface_get_width(bitmap->surface);
    facts.bmHeight = cairo_image_surface_get_height(bitmap->surface);
    // Device bitmaps' rows are padded to 16 bits, sections' to 32.
    facts.bmWidthBytes = bitmap->bitsPerPixel == 1 ? (facts.bmWidth + 15) / 16 * 2 : facts.bmWidth * 4;
    facts.bmPlanes = 1;
    facts.bmBitsPixel = static_cast<WORD>(bitmap->bitsPerPixel);
    facts.bmBits = bitmap->section ? cairo_image_surface_get_data(bitmap->surface) : nullptr;
    std::memcpy(buffer, &facts, sizeof facts);
    return sizeof(BITMAP);
}

// Copies pixels by painting the source surface through a Cairo context made for the destination.
// Only SRCCOPY is supported. A width or height of zero or less draws nothing and still succeeds,
// provided that both handles are valid.
BOOL WINAPI BitBlt(HDC destination, int x, int y, int width, int height, HDC source, int sourceX, int sourceY,
                   DWORD rop)
{
    if (rop != SRCCOPY) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    winsim::DcTarget from;
    if (!winsim::GetDcTarget(source, from)) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // The copy keeps its own reference to the source surface, which both exits below must give
    // back.
    cairo_surface_reference(from.surface);
    cairo_t* cr = winsim::CreateDcContext(destination);
    if (cr == nullptr) {
        cairo_surface_destroy(from.surface);
        ::SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (width > 0 && height > 0) {
        // Source pixel (sourceX + from.origin.x) lands on logical x here.
        const double dx = x - sourceX - from.origin.x;
        // With y = 10, sourceY = 4 and a source origin of 2, dy is 4, so source row 4 + 2 = 6
        // lands on logical row 10.
        const double dy = y - sourceY - from.origin.y;
        cairo_rectangle(cr, x, y, width, height);
        cairo_clip(cr);
        // Cairo intersects successive clips, so this limits the copy further to where the source
        // has pixels. Without it the SOURCE operator would overwrite the rest of the rectangle
        // with transparent pixels.
        cairo_rectangle(cr, dx + from.clip.left, dy + from.clip.top, from.clip.right - from.clip.left,
                        from.clip.bottom - from.clip.top);
        cairo_clip(cr);
        // SOURCE replaces the destination, alpha included, where Cairo's default operator would
        // blend the two.
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_surface(cr, from.surface, dx, dy);
        cairo_paint(cr);
    }
    // cairo_get_target gives a borrowed pointer; the destination DC or its bitmap still holds the
    // surface after cr is destroyed. The flush completes pending drawing, so that a program
    // reading a section's pixels directly sees the result.
    cairo_surface_t* target = cairo_get_target(cr);
    cairo_destroy(cr);
    cairo_surface_flush(target);
    cairo_surface_destroy(from.surface);
    return TRUE;
}

// Only the stored offset changes. Contexts made by CreateDcContext from now on use it; one already
// made keeps its old translation.
BOOL WINAPI SetViewportOrgEx(HDC dc, int x, int y, LPPOINT previous)
{
    Objects& objects = Table();
    std::lock_guard guard(objects.lock);
    DeviceContext* context = FindDc(objects, dc);
    if (context == nullptr) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (previous != nullptr)
        *previous = context->viewport;
    context->viewport = {x, y};
    return TRUE;
}

BOOL WINAPI GetViewportOrgEx(HDC dc, LPPOINT origin)
{
    Objects& objects = Table();
    std::lock_guard guard(objects.lock);
    DeviceContext* context = FindDc(objects, dc);
    if (context == nullptr || origin == nullptr) {
        ::SetLastError(context == nullptr ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *origin = context->viewport;
    return TRUE;
}

int WINAPI GetDeviceCaps(HDC dc, int index)
{
    {
        // The lock covers only the handle check, so neither the first reading of the profile nor
        // the call to GetSystemMetrics runs under it.
        Objects& objects = Table();
        std::lock_guard guard(objects.lock);
        if (FindDc(objects, dc) == nullptr) {
            ::SetLastError(ERROR_INVALID_HANDLE);
            return 0;
        }
    }
    switch (index) {
    case LOGPIXELSX:
        return Display().logPixelsX;
    case LOGPIXELSY:
        return Display().logPixelsY;
    // The screen's size, as the window layer answers it: one screen for both.
    case HORZRES:
        return ::GetSystemMetrics(SM_CXSCREEN);
    case VERTRES:
        return ::GetSystemMetrics(SM_CYSCREEN);
    case BITSPIXEL:
        return 32;
    case PLANES:
        return 1;
    default:
        return 0;
    }
}

BOOL WINAPI GdiFlush()
{
    return TRUE;
}

HGDIOBJ WINAPI GetStockObject(int index)
{
    switch (index) {
    case SYSTEM_FONT:
        return SystemFont();
    case DEFAULT_GUI_FONT:
        return GuiFont();
    default:
        return StockBrush(index);
    }
}

HFONT WINAPI CreateFontIndirectW(const LOGFONTW* description)
{
    if (description == nullptr) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Works on a copy, so the caller's description may go away afterwards. Forcing a terminator
    // into the last place keeps a face name that fills the whole array from running on.
    auto* font = new GdiFont;
    font->description = *description;
    font->description.lfFaceName[LF_FACESIZE - 1] = 0;
    Objects& objects = Table();
    std::lock_guard guard(objects.lock);
    objects.fonts.insert(font);
    return reinterpret_cast<HFONT>(font);
}

HRGN WINAPI CreateRectRgn(int left, int top, int right, int bottom)
{
    auto* region = new GdiRegion;
    // Windows orders the corners itself.
    region->rect = NormalRegion(RECT{left, top, right, bottom});
    Objects& objects = Table();
    std::lock_guard guard(objects.lock);
    objects.regions.insert(region);
    return reinterpret_cast<HRGN>(region);
}

int WINAPI GetRgnBox(HRGN region, LPRECT rect)
{
    RECT box{};
    // GetRegionRect takes the lock itself, so none is held here. Testing the width alone is enough
    // to tell an empty region, because NormalRegion turns one without area into zeros.
    if (!winsim::GetRegionRect(region, box) || rect == nullptr) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return RGN_ERROR;
    }
    *rect = box;
    return box.right > box.left ? SIMPLEREGION : NULLREGION;
}

bool winsim::GetRegionRect(HRGN region, RECT& rect)
{
    Objects& objects = Table();
    std::lock_guard guard(objects.lock);
    GdiRegion* found = FindRegion(objects, region);
    if (found == nullptr)
        return false;
    rect = found->rect;
    return true;
}

bool winsim::SetRegionRect(HRGN region, const RECT& rect)
{
    Objects& objects = Table();
    std::lock_guard guard(objects.lock);
    GdiRegion* found = FindRegion(objects, region);
    if (found == nullptr)
        return false;
    // Normalising again keeps the rule that GetRgnBox relies on, whatever rectangle the caller
    // computed.
    found->rect = NormalRegion(rect);
    return true;
}

HBRUSH WINAPI CreateSolidBrush(COLORREF color)
{
    auto* brush = new GdiBrush;
    // Drops the top byte, leaving the three colour bytes.
    brush->color = color & 0x00FFFFFFu;
    Objects& objects = Table();
    std::lock_guard guard(objects.lock);
    objects.brushes.insert(brush);
    return reinterpret_cast<HBRUSH>(brush);
}

namespace {

// Reads or changes one colour or mode of a DC; `bad` for a handle that is not one.
template <class Value>
Value ExchangeDcValue(HDC dc, Value DeviceContext::*field, const Value* value, Value bad)
{
    Objects& objects = Table();
    std::lock_guard guard(objects.lock);
    DeviceContext* context = FindDc(objects, dc);
    if (context == nullptr) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return bad;
    }
    // A null value means read only, which lets the Get functions share this code with the Set
    // functions. The old value is taken before the write because the setters return it.
    const Value previous = context->*field;
    if (value != nullptr)
        context->*field = *value;
    return previous;
}

}  // namespace

COLORREF WINAPI SetTextColor(HDC dc, COLORREF color)
{
    // Keeps a stored colour within 24 bits, so a returned previous colour can never equal
    // CLR_INVALID, the failure result.
    color &= 0x00FFFFFFu;
    return ExchangeDcValue(dc, &DeviceContext::textColor, &color, COLORREF{CLR_INVALID});
}

COLORREF WINAPI GetTextColor(HDC dc)
{
    // The type is spelled out because Value cannot be deduced from the nullptr argument.
    return ExchangeDcValue<COLORREF>(dc, &DeviceContext::textColor, nullptr, CLR_INVALID);
}

COLORREF WINAPI SetBkColor(HDC dc, COLORREF color)
{
    color &= 0x00FFFFFFu;
    return ExchangeDcValue(dc, &DeviceContext::backgroundColor, &color, COLORREF{CLR_INVALID});
}

COLORREF WINAPI GetBkColor(HDC dc)
{
    return ExchangeDcValue<COLORREF>(dc, &DeviceContext::backgroundColor, nullptr, CLR_INVALID);
}

int WINAPI SetBkMode(HDC dc, int mode)
{
    // Anything but the two known modes is refused. Neither of them is 0, so 0 is free to signal
    // failure here and in GetBkMode.
    if (mode != TRANSPARENT && mode != OPAQUE) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return ExchangeDcValue(dc, &DeviceContext::backgroundMode, &mode, 0);
}

int WINAPI GetBkMode(HDC dc)
{
    return ExchangeDcValue<int>(dc, &DeviceContext::backgroundMode, nullptr, 0);
}

// Copies the text settings out under the lock, so the caller works on a snapshot that later
// SelectObject or SetTextColor calls do not change.
bool winsim::GetDcText(HDC dc, DcText& text)
{
    Objects& objects = Table();
    std::lock_guard guard(objects.lock);
    DeviceContext* context = FindDc(objects, dc);
    if (context == nullptr)
        return false;
    text.font = context->font->description;
    text.textColor = context->textColor;
    text.backgroundColor = context->backgroundColor;
    text.opaque = context->backgroundMode == OPAQUE;
    return true;
}

// The colour of a hollow brush has no meaning for filling, so a caller has to look at hollow
// first.
bool winsim::GetBrushColor(HBRUSH brush, COLORREF& color, bool& hollow)
{
    Objects& objects = Table();
    std::lock_guard guard(objects.lock);
    GdiBrush* found = FindBrush(objects, brush);
    if (found == nullptr)
        return false;
    color = found->color;
    hollow = found->hollow;
    return true;
}

// Takes its own reference to the surface, so the caller keeps and releases its own separately;
// DeleteDC gives this one back. Returns null for a null surface.
HDC winsim::CreateSurfaceDC(cairo_surface_t* surface, POINT origin, const RECT& clip, std::vector<RECT> excluded)
{
    if (surface == nullptr)
        return nullptr;
    auto* context = new DeviceContext;
    context->kind = DcKind::Surface;
    context->surface = cairo_surface_reference(surface);
    context->origin = origin;
    context->clip = clip;
    context->excluded = std::move(excluded);
    SelectDefaults(*context);
    Objects& objects = Table();
    std::lock_guard guard(objects.lock);
    objects.dcs.insert(context);
    return reinterpret_cast<HDC>(context);
}

// The surface in target is borrowed, so a caller that needs it beyond the life of the DC or bitmap
// must take a reference, as BitBlt does.
bool winsim::GetDcTarget(HDC dc, DcTarget& target)
{
    Objects& objects = Table();
    std::lock_guard guard(objects.lock);
    DeviceContext* context = FindDc(objects, dc);
    return context != nullptr && TargetOf(*context, target);
}

// The caller owns the returned context and must call cairo_destroy on it. Null means that the
// handle is not a DC.
cairo_t* winsim::CreateDcContext(HDC dc)
{
    DcTarget target;
    if (!GetDcTarget(dc, target))
        return nullptr;
    cairo_t* cr = cairo_create(target.surface);
    // The clip is in surface pixels, so it has to be set before the translation; afterwards the
    // same numbers would be shifted by the origin.
    ClipToArea(cr, target.clip, target.excluded);
    cairo_translate(cr, target.origin.x, target.origin.y);
    return cr;
}

void winsim::ClipToArea(cairo_t* cr, const RECT& clip, const std::vector<RECT>& excluded)
{
    // The clip less each hole, as rectangles that do not overlap: a hole
    // cuts a rectangle it meets into the bands above and below it and the
    // parts beside it.
    std::vector<RECT> parts{clip};
    // Each hole is cut from what the holes before it left, so holes may overlap. Cutting {20, 30,
    // 60, 70} from {0, 0, 100, 100} leaves {0, 0, 100, 30} above, {0, 70, 100, 100} below, {0, 30,
    // 20, 70} to the left and {60, 30, 100, 70} to the right.
    for (const RECT& hole : excluded) {
        std::vector<RECT> left;
        for (const RECT& part : parts) {
            const RECT cut{std::max(part.left, hole.left), std::max(part.top, hole.top),
                           std::min(part.right, hole.right), std::min(part.bottom, hole.bottom)};
            // The hole misses this part or merely touches its edge, so the part is kept whole.
            if (cut.left >= cut.right || cut.top >= cut.bottom) {
                left.push_back(part);
                continue;
            }
            const RECT pieces[] = {{part.left, part.top, part.right, cut.top},
                                   {part.left, cut.bottom, part.right, part.bottom},
                                   {part.left, cut.top, cut.left, cut.bottom},
                                   {cut.right, cut.top, part.right, cut.bottom}};
            // A hole reaching a part's edge gives pieces without width or height there, and these
            // are dropped. A hole covering the part leaves none.
            for (const RECT& piece : pieces)
                if (piece.left < piece.right && piece.top < piece.bottom)
                    left.push_back(piece);
        }
        parts = std::move(left);
    }
    // cairo_clip uses the current path, so anything left on it by the caller would widen the area.
    cairo_new_path(cr);
    for (const RECT& part : parts)
        cairo_rectangle(cr, part.left, part.top, part.right - part.left, part.bottom - part.top);
    // With no part left the path is empty, and clipping to it leaves nothing.
    cairo_clip(cr);
}

// Returns a borrowed surface that lasts as long as the bitmap.
cairo_surface_t* winsim::GetBitmapSurface(HBITMAP bitmap)
{
    Objects& objects = Table();
    std::lock_guard guard(objects.lock);
    GdiBitmap* found = FindBitmap(objects, bitmap);
    if (found == nullptr)
        return nullptr;
    // The program may have written a section's pixels directly, so Cairo is told to take them
    // afresh before the surface is used.
    if (found->section)
        cairo_surface_mark_dirty(found->surface);
    return found->surface;
}
