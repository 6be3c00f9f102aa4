/*
 * Exercises the HTML layer: HtmlDocument::parse and parseUtf8 build a tree over the page,
 * HtmlElement values walk and serialise it, and Selector parses the CSS-like selectors that
 * querySelector and querySelectorAll match against elements. The tests check selector grammar and
 * its errors, text and markup output, recovery from broken markup, and the caps on nesting,
 * elements, attributes and tags. They also check that the guarded parse builds the same tree as
 * parseUtf8Unguarded and parseUtf8Plain. Parsing is deferred until first use; prepare() can run it
 * ahead under a stop flag, and copies of a document share one parse across threads.
 */
#include "html/document.h"

#include <QFutureWatcher>
#include <QSignalSpy>
#include <QtConcurrent/QtConcurrentRun>
#include <QtTest>
#include <atomic>

using namespace kestrova;

namespace {

// Nearly every element carries an id so that ids() can report matches; img i3 has no src, i2's
// data-src has surrounding spaces and an upper-case extension, and section#sec sits outside
// div#main.
const char* const kFixture = 
    "<!DOCTYPE html>\n"
    "<html><head><title>T</title></head>\n"
    "<body>\n"
    "<div id=\"main\" class=\"wrap outer\">\n"
    "  <p id=\"p1\" class=\"intro lead\">Hello <b id=\"b1\">bold</b> &amp; more</p>\n"
    "  <ul id=\"list\">\n"
    "    <li id=\"li1\" class=\"item first\" data-x=\"alpha beta\">One</li>\n"
    "    <li id=\"li2\" class=\"item\" data-x=\"gamma\">Two <span id=\"s1\" class=\"item\">in</span></li>\n"
    "  </ul>\n"
    "  <img id=\"i1\" src=\"https://cdn.example.com/uploads/a.jpg\" alt=\"A\">\n"
    "  <img id=\"i2\" src=\"/uploads/b.PNG\" data-src=\" c.jpg \">\n"
    "  <img id=\"i3\" class=\"chapter-img\">\n"
    "  <custom-tag id=\"c1\" lang=\"fr-CA\">x</custom-tag>\n"
    "</div>\n"
    "<section id=\"sec\"><div id=\"inner\"><img id=\"i4\" src=\"chapters/4.jpg\"></div></section>\n"
    "<script id=\"js\">if (a < b && c > d) { x = \"&amp;\"; }</script>\n"
    "</body></html>";

// Elements without an id are shown as "?"; an empty list gives an empty string, which the data
// rows use for "no match".
QString ids(const QList<HtmlElement>& elements)
{
    QStringList out;
    for (const HtmlElement& e : elements)
        out << e.attribute("id").value_or(QStringLiteral("?"));
    return out.join(QLatin1Char(' '));
}

// Counts ancestors: html is 0 and body is 1, so an element under 200 divs in body has depth 202.
int depthOf(HtmlElement e)
{
    int d = 0;
    // The parent is assigned inside the condition, so the walk stops when a null element is
    // reached.
    while (!(e = e.parent()).isNull())
        ++d;
    return d;
}

// Reserves the full size once before appending n copies.
QByteArray repeated(const QByteArray& unit, int n)
{
    QByteArray out;
    out.reserve(unit.size() * n);
    for (int i = 0; i < n; ++i)
        out += unit;
    return out;
}

// The view does not own the bytes; the QByteArray must outlive every parse that uses it.
std::string_view view(const QByteArray& b) { return std::string_view(b.constData(), size_t(b.size())); }

} // namespace

class TstHtml : public QObject {
    Q_OBJECT
private slots:
    void selectors_data()
    {
        // expected lists ids in document order; an empty string means the selector matches
        // nothing.
        QTest::addColumn<QString>("selector");
        QTest::addColumn<QString>("expected"); // ids in document order
        QTest::newRow("type") << "img" << "i1 i2 i3 i4";
        // Type selectors ignore case.
        QTest::newRow("type, upper case") << "IMG" << "i1 i2 i3 i4";
        // Unknown tag names are matched like any other element name.
        QTest::newRow("unknown type") << "custom-tag" << "c1";
        QTest::newRow("universal with id") << "*#main" << "main";
        QTest::newRow("id") << "#li2" << "li2";
        QTest::newRow("class") << ".item" << "li1 li2 s1";
        QTest::newRow("two classes") << "li.item.first" << "li1";
        QTest::newRow("missing class") << ".item.missing" << "";
        // A class must match a whole space-separated word; "ite" does not match "item".
        QTest::newRow("class is a whole word") << ".ite" << "";
        QTest::newRow("attribute present") << "[data-src]" << "i2";
        // Attribute names ignore case, but the value is still compared as given.
        QTest::newRow("attribute name case") << "img[SRC*=\"uploads\"]" << "i1 i2";
        QTest::newRow("equals unquoted") << "[id=main]" << "main";
        QTest::newRow("equals single quotes") << "img[alt='A']" << "i1";
        QTest::newRow("prefix") << "img[src^=\"https://\"]" << "i1";
        // Attribute values are compared case-sensitively by default; ".png" misses "b.PNG" until
        // the i flag is added.
        QTest::newRow("suffix is case-sensitive") << "img[src$=\".png\"]" << "";
        QTest::newRow("suffix") << "img[src$=\".PNG\"]" << "i2";
        QTest::newRow("suffix, i flag") << "img[src$=\".png\" i]" << "i2";
        QTest::newRow("contains") << "[data-x*=\"amm\"]" << "li2";
        // An empty substring is treated as matching nothing, not everything.
        QTest::newRow("contains empty matches nothing") << "[data-x*=\"\"]" << "";
        QTest::newRow("word") << "[data-x~=\"beta\"]" << "li1";
        QTest::newRow("word, not a part") << "[data-x~=\"bet\"]" << "";
        // |= matches "fr" exactly or followed by a dash, so fr-CA qualifies.
        QTest::newRow("dash prefix") << "[lang|=\"fr\"]" << "c1";
        QTest::newRow("descendant") << "div img" << "i1 i2 i3 i4";
        QTest::newRow("descendant, deeper chain") << "div ul li" << "li1 li2";
        // i1 to i3 sit under div#main only and i4 under div#inner only; no img has two div
        // ancestors.
        QTest::newRow("descendant needing two divs") << "div div img" << "";
        QTest::newRow("child") << "#main > img" << "i1 i2 i3";
        // i4 is inside div#inner, so it is a grandchild, not a child, of the section.
        QTest::newRow("child, no match") << "section > img" << "";
        QTest::newRow("child chain") << "body > div > ul > li" << "li1 li2";
        QTest::newRow("child without spaces") << "ul>li>span" << "s1";
        QTest::newRow("mixed combinators") << "#main li > span.item" << "s1";
        // The matcher must go on to an outer ancestor when the nearest one fails the rest of the
        // chain; here the li's ul must itself be a direct child of a div.
        QTest::newRow("descendant then child, backtracking") << "div > ul li" << "li1 li2";
        // Results of a selector list are merged into document order, not the order of the list.
        QTest::newRow("list in document order") << "#i4, p b, li" << "b1 li1 li2 i4";
        // An element matched by more than one part of a list appears once.
        QTest::newRow("list without duplicates") << "li, .item" << "li1 li2 s1";
        // html is itself an element, so child combinators can start from it.
        QTest::newRow("root is an element") << "html > body > section" << "sec";
        QTest::newRow("id with tag mismatch") << "span#main" << "";
        QTest::newRow("site selector") << "img[src*=\"cdn.example.com/uploads\"]" << "i1";
    }
    // Each row also checks querySelector against the first result, and that a separately parsed
    // Selector matches every element found; elements outside the result are not checked against
    // it.
    void selectors()
    {
        QFETCH(QString, selector);
        QFETCH(QString, expected);
        const HtmlDocument doc = HtmlDocument::parse(QString::fromUtf8(kFixture));
        const QList<HtmlElement> all = doc.querySelectorAll(selector);
        QCOMPARE(ids(all), expected);
        const auto first = doc.querySelector(selector);
        // querySelector must find something exactly when querySelectorAll does.
        QCOMPARE(first.has_value(), !expected.isEmpty());
        if (first)
            QCOMPARE(*first, all.first());
        // The same selector parsed once and matched element by element agrees.
        const Selector parsed = Selector::parse(selector);
        for (const HtmlElement& e : all)
            QVERIFY(parsed.matches(e));
    }

    void scopedQueries_data()
    {
        // scope is a selector for the element the query runs under; expected uses the same id
        // format as above.
        QTest::addColumn<QString>("scope");
        QTest::addColumn<QString>("selector");
        QTest::addColumn<QString>("expected");
        QTest::newRow("inside main") << "#main" << "img" << "i1 i2 i3";
        // The scope element is itself a div, but it is never part of its own results.
        QTest::newRow("scope itself excluded") << "#main" << "div" << "";
        // The leading part of the selector may match ancestors outside the scope; only the matched
        // elements must lie inside it.
        QTest::newRow("ancestors outside the scope count") << "#inner" << "section img" << "i4";
        QTest::newRow("nested list") << "#list" << ".item" << "li1 li2 s1";
        // A leaf scope has no descendants, so even * finds nothing.
        QTest::newRow("leaf") << "#i1" << "*" << "";
    }
    void scopedQueries()
    {
        QFETCH(QString, scope);
        QFETCH(QString, selector);
        QFETCH(QString, expected);
        const HtmlDocument doc = HtmlDocument::parse(QString::fromUtf8(kFixture));
        const auto element = doc.querySelector(scope);
        // The scope selector must match before the scoped query can run.
        QVERIFY(element);
        QCOMPARE(ids(element->querySelectorAll(selector)), expected);
        QCOMPARE(element->querySelector(selector).has_value(), !expected.isEmpty());
    }

    void invalidSelectors_data()
    {
        QTest::addColumn<QString>("selector");
        // Covers empty and blank input, dangling commas and combinators, broken attribute
        // brackets, pseudo-classes and sibling combinators, which are not supported, and ids
        // starting with a digit; the empty string is given the row name "empty".
        for (const char* s : {"", "   ", "div,", ",div", "div,,p", "div >", "> div", "[src", "[src=\"x]",
                              "[src==x]", "[src*=]", "[]", "[=x]", "a:hover", "a::before", "a + b", "a ~ b",
                              "#", ".", "div..x", "#1abc", "a$b", "div)", "img[src*=\"x\"", "a >> b", "\\"})
            QTest::newRow(s[0] ? s : "empty") << QString::fromUtf8(s);
    }
    // A bad selector throws SelectorError from both document and element queries.
    void invalidSelectors()
    {
        QFETCH(QString, selector);
        const HtmlDocument doc = HtmlDocument::parse(QString::fromUtf8(kFixture));
        try {
            doc.querySelectorAll(selector);
            QFAIL("no SelectorError");
        } catch (const SelectorError& e) {
            QVERIFY(e.toString().startsWith(QStringLiteral("Invalid selector: ")));
            // The message starts with a fixed prefix and quotes the selector, or says "empty" when
            // it is blank after trimming.
            QVERIFY2(e.toString().contains(selector.trimmed().isEmpty() ? QStringLiteral("empty") : selector),
                     qPrintable(e.toString()));
        }
        QVERIFY_THROWS_EXCEPTION(SelectorError, doc.body().querySelector(selector));
    }

    void textAndHtml()
    {
        const HtmlDocument doc = HtmlDocument::parse(QString::fromUtf8(kFixture));
        const HtmlElement p = *doc.querySelector(QStringLiteral("#p1"));
        QCOMPARE(p.tagName(), QStringLiteral("p"));
        // text() decodes entities and joins the text of descendants.
        QCOMPARE(p.text(), QStringLiteral("Hello bold & more"));
        // innerHtml re-serialises children with attributes in double quotes and & escaped again.
        QCOMPARE(p.innerHtml(), QStringLiteral("Hello <b id=\"b1\">bold</b> &amp; more"));
        QCOMPARE(p.outerHtml(),
                 QStringLiteral("<p id=\"p1\" class=\"intro lead\">Hello <b id=\"b1\">bold</b> &amp; more</p>"));

        const HtmlElement img = *doc.querySelector(QStringLiteral("#i2"));
        // A void element has no end tag and no inner markup; spaces inside attribute values are
        // kept.
        QCOMPARE(img.outerHtml(), QStringLiteral("<img id=\"i2\" src=\"/uploads/b.PNG\" data-src=\" c.jpg \">"));
        QCOMPARE(img.innerHtml(), QString());
        QCOMPARE(img.attribute("data-src"), std::optional<QString>(QStringLiteral(" c.jpg ")));
        QVERIFY(!img.attribute("alt").has_value());
        QVERIFY(img.hasAttribute("src"));
        // attributeView returns a string_view on the element's UTF-8 attribute bytes.
        QCOMPARE(img.attributeView("src"), std::optional<std::string_view>("/uploads/b.PNG"));
        QCOMPARE(img.attributes().size(), 3);
        // attributes() keeps source order: id, src, data-src.
        QCOMPARE(img.attributes().at(2), qMakePair(QStringLiteral("data-src"), QStringLiteral(" c.jpg ")));

        // Script text is raw: neither decoded nor escaped.
        const HtmlElement script = *doc.querySelector(QStringLiteral("script#js"));
        const QString code = QStringLiteral("if (a < b && c > d) { x = \"&amp;\"; }");
        // Script content keeps <, > and the entity exactly as written.
        QCOMPARE(script.text(), code);
        QCOMPARE(script.outerHtml(), QStringLiteral("<script id=\"js\">") + code + QStringLiteral("</script>"));

        // Attribute values are escaped on output.
        const HtmlDocument q = HtmlDocument::parse(QStringLiteral("<a title='say \"hi\" &amp; bye'>&lt;x&gt;&nbsp;</a>"));
        // A single-quoted attribute is written back with double quotes, its inner quotes as &quot;
        // and its & as &amp;; the no-break space in text is written as &nbsp;.
        QCOMPARE(q.body().innerHtml(),
                 QStringLiteral("<a title=\"say &quot;hi&quot; &amp; bye\">&lt;x&gt;&nbsp;</a>"));
        // text() gives the decoded characters, ending with U+00A0.
        QCOMPARE(q.body().text(), QStringLiteral("<x>") + QChar(0xA0));
    }

    void treeNavigation()
    {
        const HtmlDocument doc = HtmlDocument::parse(QString::fromUtf8(kFixture));
        QCOMPARE(doc.root().tagName(), QStringLiteral("html"));
        QCOMPARE(doc.head().tagName(), QStringLiteral("head"));
        QCOMPARE(doc.body().tagName(), QStringLiteral("body"));
        // The root has a null parent, which ends depthOf's walk.
        QVERIFY(doc.root().parent().isNull());
        QCOMPARE(doc.body().parent(), doc.root());
        const HtmlElement list = *doc.querySelector(QStringLiteral("#list"));
        // children() lists only direct child elements; the text between them is not included.
        QCOMPARE(ids(list.children()), QStringLiteral("li1 li2"));
        QCOMPARE(list.children().first().parent(), list);
        QVERIFY(doc.root().outerHtml().startsWith(QStringLiteral("<html><head><title>T</title></head>")));
        QVERIFY(doc.root().outerHtml().endsWith(QStringLiteral("</body></html>")));
        // Elements keep their document alive.
        HtmlElement kept;
        {
            // The document goes out of scope at the end of this block while the element copy is
            // still held.
            const HtmlDocument temp = HtmlDocument::parse(QStringLiteral("<p id=x>kept</p>"));
            kept = *temp.querySelector(QStringLiteral("p"));
        }
        // The element still reads its text, so it keeps the parsed tree alive.
        QCOMPARE(kept.text(), QStringLiteral("kept"));
        // A default-constructed element is null, and its text() is empty rather than failing.
        QVERIFY(HtmlElement().text().isEmpty());
    }

    void utf8()
    {
        const HtmlDocument doc = HtmlDocument::parse(QStringLiteral("<p class=\"été\" data-t=\"日本\">Ça va 🙂</p>"));
        // Non-ASCII class names and attribute prefixes are matched through the same selector path.
        const auto p = doc.querySelector(QStringLiteral(".été[data-t^=\"日\"]"));
        QVERIFY(p);
        QCOMPARE(p->text(), QStringLiteral("Ça va 🙂"));
        QCOMPARE(p->attribute("data-t"), std::optional<QString>(QStringLiteral("日本")));
    }

    void brokenMarkup_data()
    {
        // Each row counts matches after the parser's error recovery; the selectors check where the
        // recovered tree put the elements.
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("selector");
        QTest::addColumn<int>("count");
        // Both paragraphs end up as descendants of div#a.
        QTest::newRow("unclosed elements") << "<div id=a><p>one<p>two<div id=b><img src=x>" << "#a p" << 2;
        QTest::newRow("img inside unclosed p") << "<div id=a><p>one<p>two<div id=b><img src=x>" << "#b img" << 1;
        // Misnested formatting tags still give exactly one i inside a b.
        QTest::newRow("misnested") << "<b><i>x</b>y</i><img>" << "b i" << 1;
        QTest::newRow("stray brackets") << "<<<>>><img src=a><</p>" << "img" << 1;
        QTest::newRow("attribute garbage") << "<img src=\"a\"\"b\" x=='1' =y><img/src=z>" << "img" << 2;
        // Even empty input yields a tree with a body.
        QTest::newRow("nothing at all") << "" << "body" << 1;
        QTest::newRow("text only") << "just text" << "html > body" << 1;
        QTest::newRow("unterminated script") << "<script id=s>var chapter_preloaded_images = [\"a" << "script"
                                             << 1;
        QTest::newRow("unterminated comment") << "<img><!-- <img> <img>" << "img" << 1;
        QTest::newRow("CDATA at a MathML integration point in a table")
            << "<table><math><mi><![CDATA[x<y]]>:</table><img>" << "img" << 1;
        QTest::newRow("CDATA in SVG, unterminated") << "<table><svg><desc><![CDATA[x" << "desc" << 1;
        QTest::newRow("CDATA outside foreign content") << "<table><![CDATA[x<y]]><img>" << "img" << 1;
        QTest::newRow("CDATA after a style at a MathML integration point")
            << "<table><svg><script>a<b>c</svg><math><mi><style>x{}</style></mi-><![CDATA[x]]>:</table><img>"
            << "img" << 1;
        QTest::newRow("CDATA after an abruptly closed comment")
            << "<table><math><mi><frameset><!--><![CDATA[x]]>:</table><img>" << "img" << 1;
        // A NUL inside an attribute value neither ends the tag nor drops the following p.
        QTest::newRow("NUL bytes") << QStringLiteral("<img src=\"a") + QChar(0) + QStringLiteral("b\"><p>")
                                   << "img, p" << 2;
    }
    void brokenMarkup()
    {
        QFETCH(QString, html);
        QFETCH(QString, selector);
        QFETCH(int, count);
        const HtmlDocument doc = HtmlDocument::parse(html);
        QCOMPARE(doc.querySelectorAll(selector).size(), count);
        // Every row, however broken, yields a root element whose serialisation is not empty.
        QVERIFY(!doc.root().isNull());
        QVERIFY(!doc.root().outerHtml().isEmpty());
    }

    void cdataSections()
    {
        // Inside SVG a CDATA section is plain text, so < and & come back unescaped.
        const HtmlDocument svg = HtmlDocument::parse(QStringLiteral("<svg><text id=t><![CDATA[a<b & c]]></text></svg>"));
        QCOMPARE(svg.querySelector(QStringLiteral("#t"))->text(), QStringLiteral("a<b & c"));
        const HtmlDocument html = HtmlDocument::parse(QStringLiteral("<p id=p><![CDATA[x]]>y</p>"));
        // In HTML content the same syntax is turned into a comment, and is serialised as one.
        QCOMPARE(html.querySelector(QStringLiteral("#p"))->innerHtml(), QStringLiteral("<!--[CDATA[x]]-->y"));
        const HtmlDocument table =
            HtmlDocument::parse(QStringLiteral("<table><math><mi id=m><![CDATA[x]]></mi></math></table>"));
        // An mi element inside math inside a table is still foreign content, so the CDATA becomes
        // text again.
        QCOMPARE(table.querySelector(QStringLiteral("#m"))->text(), QStringLiteral("x"));
    }

    void deepNestingIsFlattened_data()
    {
        // open is repeated 100000 times before the image and close the same number of times after
        // it.
        QTest::addColumn<QString>("open");
        QTest::addColumn<QString>("close");
        QTest::newRow("div") << "<div>" << "";
        QTest::newRow("div, closed") << "<div>" << "</div>";
        QTest::newRow("span") << "<span class=x>" << "</span>";
        // The self-closing slash is ignored on an HTML div, so these still nest.
        QTest::newRow("div written self-closing") << "<div/>" << "";
        // Formatting elements with no end tags are bounded too.
        QTest::newRow("formatting") << "<b>" << "";
    }
    void deepNestingIsFlattened()
    {
        QFETCH(QString, open);
        QFETCH(QString, close);
        // 100000 levels; the depth check below shows nesting is cut well before this.
        const int n = 100000;
        QString html;
        html.reserve(n * (open.size() + close.size()) + 64);
        for (int i = 0; i < n; ++i)
            html += open;
        html += QStringLiteral("<img id=deep src=d.jpg>");
        for (int i = 0; i < n; ++i)
            html += close;
        html += QStringLiteral("<p id=after>after</p>");
        const HtmlDocument doc = HtmlDocument::parse(html);
        const auto img = doc.querySelector(QStringLiteral("img"));
        QVERIFY(img);
        QCOMPARE(img->attribute("src"), std::optional<QString>(QStringLiteral("d.jpg")));
        // The image's depth stays within the nesting cap plus a slack of 4.
        QVERIFY(depthOf(*img) <= HtmlDocument::kMaxNestingDepth + 4);
        // Markup after the deep part is still parsed into the tree.
        QVERIFY(doc.querySelector(QStringLiteral("p#after")));
        QVERIFY(!doc.root().outerHtml().isEmpty());
        // Serialising the whole tree and reading its text must both finish with results.
        QVERIFY(!doc.root().text().isEmpty());
    }

    void hugePagesAreCut()
    {
        QByteArray html;
        // 50000 images beyond the element cap.
        const int n = int(HtmlDocument::kMaxElements) + 50000;
        // Each "<img src=p.jpg>" is 15 bytes, so 16 per copy is enough for the reservation.
        html.reserve(n * 16);
        for (int i = 0; i < n; ++i)
            html += "<img src=p.jpg>";
        const HtmlDocument doc = HtmlDocument::parseUtf8(std::string_view(html.constData(), size_t(html.size())));
        // Exactly kMaxElements images remain; the html, head and body elements come on top of
        // that, which is why the hostile-markup test allows kMaxElements + 3 elements in all.
        QCOMPARE(size_t(doc.querySelectorAll(QStringLiteral("img")).size()), HtmlDocument::kMaxElements);
    }

    void ordinaryNestingIsKept()
    {
        // Self-closing SVG shapes, void elements and implied end tags do not
        // count as nesting; ordinary pages parse untouched.
        QString html = QStringLiteral("<svg>");
        // Self-closing path elements in SVG do close, so all 2000 are siblings.
        for (int i = 0; i < 2000; ++i)
            html += QStringLiteral("<path d='M0'/>");
        html += QStringLiteral("</svg><ul>");
        // Each li closes the previous li and its p, and br and img are void, so this list stays
        // four levels deep.
        for (int i = 0; i < 2000; ++i)
            html += QStringLiteral("<li><p>x<br><img src=a.jpg>");
        html += QStringLiteral("</ul>");
        for (int i = 0; i < 200; ++i)
            html += QStringLiteral("<div>");
        // The markup inside the script is raw text and opens no divs.
        html += QStringLiteral("<i id=deep>x</i><script>'<div><div><div>'</script>");
        const HtmlDocument doc = HtmlDocument::parse(html);
        // All 2000 paths must be direct children of svg, none nested in another.
        QCOMPARE(doc.querySelectorAll(QStringLiteral("svg > path")).size(), 2000);
        // 2000 li, each with a p holding an img.
        QCOMPARE(doc.querySelectorAll(QStringLiteral("ul > li > p > img")).size(), 2000);
        const auto deep = doc.querySelector(QStringLiteral("#deep"));
        QVERIFY(deep);
        // 200 divs plus body and html give the 202 ancestors of i#deep, well within the depth cap.
        QCOMPARE(depthOf(*deep), 202);
    }

    // Markup that the pass in front of the parser could once read differently
    // from the parser's tokenizer, and markup whose cost lies in the tree
    // builder: the caps hold (depth, elements, attributes), and what they
    // cannot bound is refused as an empty document.
    void hostileMarkupIsBounded_data()
    {
        // count is how many elements the selector must match; refused means the whole page is
        // turned into an empty document.
        QTest::addColumn<QByteArray>("html");
        QTest::addColumn<QString>("selector");
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("refused");
        // 20000 divs before #deep in each row, far deeper than the nesting test allows.
        const int n = 20000;
        const QByteArray divs = repeated("<div>", n);
        const QByteArray deep = "<img id=deep src=d.jpg>";
        // Each row opens with markup that ends a comment, tag or raw text in an unusual way, then
        // deep nesting; #deep must still be found and the depth still bounded, so the parser and
        // the pass in front of it agree on where the markup ends.
        QTest::newRow("empty comment, then deep nesting") << "<!-->" + divs + deep << "#deep" << 1 << false;
        QTest::newRow("comment ended by --!>, then deep nesting") << "<!-- a --!>" + divs + deep << "#deep" << 1
                                                                 << false;
        QTest::newRow("comment ended early by <!--->") << "<!--->" + divs + deep + "-->" << "#deep" << 1 << false;
        QTest::newRow("stray = and quote in a tag, then deep nesting") << "<p =\">" + divs + deep << "#deep" << 1
                                                                        << false;
        QTest::newRow("quote in an unquoted value, then deep nesting") << "<p a=b\"c>" + divs + deep + "\">"
                                                                        << "#deep" << 1 << false;
        QTest::newRow("bogus comment, then deep nesting") << "<!x -- >" + divs + deep << "#deep" << 1 << false;
        QTest::newRow("processing instruction, then deep nesting") << "<?x '>" + divs + deep + "'>" << "#deep" << 1
                                                                    << false;
        QTest::newRow("raw text closed by its end tag with attributes")
            << "<title>x</title a='</title>'>" + divs + deep << "#deep" << 1 << false;
        QTest::newRow("escaped script section, then deep nesting")
            << "<script><!--<script></script>--></script>" + divs + deep << "#deep" << 1 << false;
        // The tree builder nests these although each one closes the previous
        // one of its kind.
        QTest::newRow("nesting built by the tree builder") << deep + repeated("<dd><li>", n) << "#deep" << 0 << true;
        // Formatting elements closed by their parent are reopened before each
        // text: here 192 of them in each of 4,000 paragraphs.
        QByteArray reopened = deep + "<div>";
        // 12 names times 16 ids give 192 formatting elements, all closed by the div end tag.
        for (const char* name : {"b", "big", "code", "em", "font", "i", "s", "small", "strike", "strong", "tt", "u"})
            for (int i = 0; i < 16; ++i)
                reopened += "<" + QByteArray(name) + " id=f" + QByteArray::number(i) + ">";
        // Each of the 4000 paragraphs then reopens the 192 elements, 768,000 in all, so this row
        // is refused.
        reopened += "</div>" + repeated("<p>x</p>", 4000);
        QTest::newRow("formatting elements reopened in every paragraph") << reopened << "#deep" << 0 << true;
        // Each new formatting element is compared attribute by attribute with
        // the open ones of its name.
        QByteArray alike = deep;
        // 300 open b elements share ten attribute names and differ in their last one.
        for (int i = 0; i < 300; ++i)
            alike += "<b a b c d e f g h i j k z" + QByteArray::number(i) + ">";
        // 3000 more b elements, each opened and closed, are compared against those that are open.
        alike += repeated("<b a b c d e f g h i j k q></b>", 3000);
        // Only kMaxOpenFormatting b elements remain in the tree.
        QTest::newRow("open formatting elements with alike attributes")
            << alike << "b" << int(HtmlDocument::kMaxOpenFormatting) << false;
    }
    void hostileMarkupIsBounded()
    {
        QFETCH(QByteArray, html);
        QFETCH(QString, selector);
        QFETCH(int, count);
        QFETCH(bool, refused);
        // parseUtf8 is the guarded parse whose caps these rows check.
        const HtmlDocument doc = HtmlDocument::parseUtf8(view(html));
        QCOMPARE(doc.refused(), refused);
        QCOMPARE(doc.querySelectorAll(selector).size(), count);
        const QList<HtmlElement> all = doc.querySelectorAll(QStringLiteral("*"));
        // However the markup is built, the tree holds at most kMaxElements plus the three html,
        // head and body elements.
        QVERIFY(size_t(all.size()) <= HtmlDocument::kMaxElements + 3);
        int deepest = 0;
        for (const HtmlElement& e : all)
            deepest = std::max(deepest, depthOf(e));
        // The deepest element in the tree stays within the nesting cap plus the slack of 4; on
        // failure its depth is printed.
        QVERIFY2(deepest <= HtmlDocument::kMaxNestingDepth + 4, qPrintable(QString::number(deepest)));
        if (refused) {
            // A refused page keeps its root but has an empty body and no text.
            QVERIFY(doc.body().children().isEmpty());
            QCOMPARE(doc.root().text(), QString());
        }
    }

    // The bounds leave room for large ordinary pages.
    void largeOrdinaryPageIsKept()
    {
        // 100 stylesheet links and 100 scripts holding markup-like strings fill the head.
        QByteArray html = "<!DOCTYPE html><html><head><title>t</title>";
        for (int i = 0; i < 100; ++i)
            html += "<link rel=stylesheet href='/c/" + QByteArray::number(i) + ".css'><script>var x = {a: '<b>'};</script>";
        html += "</head><body><div class=wrap><table>";
        // 20000 rows of eight elements each (tr, td, div, a, img, p, b, i), about 160,000
        // elements, must stay under every cap.
        for (int i = 0; i < 20000; ++i) {
            const QByteArray n = QByteArray::number(i);
            // The p is never closed; the div end tag closes it, as ordinary pages often do.
            html += "<tr class='row r" + n + "'><td><div class=col><a href='/m/" + n + "' title='T " + n
                    + "'><img src='/u/" + n + ".jpg' alt='a" + n + "' width=100 height=150 loading=lazy></a>"
                    + "<p class=t>Titre <b>" + n + "</b> &amp; <i>suite</i><!-- c --></div>\n";
        }
        html += "</table></div></body></html>";
        const HtmlDocument doc = HtmlDocument::parseUtf8(view(html));
        // Neither refused nor cut: the caps sit above what a large ordinary page needs.
        QVERIFY(!doc.refused());
        QVERIFY(!doc.cut());
        // Every one of the 20000 lazily loaded images is found along its full path.
        QCOMPARE(doc.querySelectorAll(QStringLiteral("td > div > a > img[loading=lazy]")).size(), 20000);
    }

    void attributesAreCapped()
    {
        // 20000 attributes on one tag, followed by a second src.
        QByteArray many = "<img src=a.jpg";
        for (int i = 0; i < 20000; ++i)
            many += " a" + QByteArray::number(i) + "=" + QByteArray::number(i);
        many += " src=b.jpg><p id=after>";
        const HtmlDocument doc = HtmlDocument::parseUtf8(view(many));
        const auto img = doc.querySelector(QStringLiteral("img"));
        QVERIFY(img);
        const auto attributes = img->attributes();
        // Together these checks put kMaxAttributes at 64: src plus a0 through a62.
        QCOMPARE(size_t(attributes.size()), HtmlDocument::kMaxAttributes);
        // The first src is kept and the later one with the same name is dropped.
        QCOMPARE(attributes.first(), (QPair<QString, QString>("src", "a.jpg"))); // the first of a name counts
        QCOMPARE(attributes.last().first, QStringLiteral("a62"));
        // Only the extra attributes are dropped; the element after the tag is still parsed.
        QVERIFY(doc.querySelector(QStringLiteral("body > p#after")));
        // Formatting elements keep fewer.
        const HtmlDocument b = HtmlDocument::parseUtf8(view(QByteArray("<b a b c d e f g h i j>x</b>")));
        QCOMPARE(size_t(b.querySelector(QStringLiteral("b"))->attributes().size()),
                 HtmlDocument::kMaxFormattingAttributes);
    }

    void tagsAreCapped()
    {
        // End tags cost a scan of the open elements each: their number is capped too.
        const QByteArray html = repeated("<span>", 200) + "<img id=first>" + repeated("</x>", int(HtmlDocument::kMaxTags))
                                + "<img id=late>";
        // 200 open spans, then kMaxTags stray end tags, each making the tree builder scan the open
        // elements.
        const HtmlDocument doc = HtmlDocument::parseUtf8(view(html));
        // The tag cap was reached, so the document reports cut().
        QVERIFY(doc.cut());
        QVERIFY(doc.querySelector(QStringLiteral("#first")));
        // The image after the cap is dropped while the one before it stays.
        QVERIFY(!doc.querySelector(QStringLiteral("#late")));
        // A small page is never reported as cut.
        QVERIFY(!HtmlDocument::parseUtf8(view(QByteArray("<p>x</p>"))).cut());
    }

    // The markup the parser is given is rewritten in a canonical form; for
    // friendly markup the tree is the one the parser builds from the page as
    // it stands.
    void canonicalFormKeepsTheTree_data()
    {
        // Each row must give the same tree whether or not the markup is first rewritten into the
        // canonical form.
        QTest::addColumn<QByteArray>("html");
        QTest::newRow("plain page") << QByteArray(kFixture);
        // Empty, unterminated and abruptly ended comments, including one ended by --!>, and one
        // holding an img tag.
        QTest::newRow("comments") << QByteArray("<!--a--><!----><!---><p><!-- b -- c --><!--d--!><!-- e ---><!--f--!-->"
                                                "<!-- <img src=x> --><!--g");
        QTest::newRow("comment ends at the end") << QByteArray("<p>x<!--y--");
        QTest::newRow("comment with dash and bang at the end") << QByteArray("<p>x<!--y--!");
        QTest::newRow("bogus comments") << QByteArray("<?xml version='1.0'?><p></ x><! y><!-z></>w</3>");
        QTest::newRow("text with lone brackets") << QByteArray("<p>a < b <3 c<> d < /p> e &lt; f &amp g<");
        QTest::newRow("end tag at the end") << QByteArray("<p>x</");
        QTest::newRow("tag at the end") << QByteArray("<p>x<img src='a");
        QTest::newRow("doctype") << QByteArray("<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01//EN\"><p>x");
        QTest::newRow("quirky doctype") << QByteArray("<!doctype x<y><table><p>x</table>");
        QTest::newRow("attribute quoting") << QByteArray(
            "<img a=1 b='2\"' c=\"3'\" d=4\"5 e = 6 f g=\"\" h=a&amp;b i='x<y' j=&quot k=\"&ampz\" l=a&lt m='&notin;'>"
            "<img a=1 A=2 a=3><img/src=x/><img src=\"y\"alt=z><img =x><img ==y><div/x/>z</div>");
        QTest::newRow("attribute with tag-like value") << QByteArray("<img alt=\"</script><b>\"><p>x");
        QTest::newRow("title and textarea") << QByteArray("<title>a<b &amp; </titlex></title><textarea>\n<p>&lt;"
                                                          "</textarea><p>");
        QTest::newRow("script with markup inside") << QByteArray("<script>if (a<b && c>d) x = '</div>';</script><p>");
        QTest::newRow("script with escaped sections") << QByteArray(
            "<script><!-- <script> </script> x --> y</script><p>1<script><!--<script>a</script>--></script><p>2");
        QTest::newRow("script end tag variants") << QByteArray("<script>a</script\tx=1><p><SCRIPT>b</sCrIpT/><p>");
        // The explicit length 6 keeps the embedded NUL; \xFF is never valid UTF-8, and \xC3
        // followed by '(' is a broken two-byte sequence.
        QTest::newRow("script with CR, NUL and bad UTF-8") << QByteArray("<script>a<b\r\nc\rd")
                                                                  + QByteArray("\0e\xFF\xC3(\x01", 6)
                                                                  + "</script><p>";
        QTest::newRow("style, xmp, iframe, noembed, noframes")
            << QByteArray("<style>a>b{}<x></style><xmp><b></xmp><iframe><i></iframe><noembed><u></noembed>"
                          "<noframes><s></noframes><p>");
        QTest::newRow("unterminated script") << QByteArray("<p><script>a<b");
        QTest::newRow("plaintext") << QByteArray("<p>x<plaintext><b>y</b></plaintext>");
        QTest::newRow("noscript is markup") << QByteArray("<noscript><img src=a.jpg></noscript><p>");
        QTest::newRow("tables") << QByteArray("<table><tr><td>a<td>b</table><table>x<tr>y</table>");
        QTest::newRow("formatting") << QByteArray("<b><i>x</b>y</i><p>z<a href=1>a<a href=2>b</p>c");
        QTest::newRow("template") << QByteArray("<template><img src=t.jpg><script>a<b</script></template><p>");
        // The length 15 counts the embedded NUL and both CR characters: 3 + 1 + 1 + 1 + 2 + 1 + 1
        // + 1 + 4.
        QTest::newRow("NUL and CR in text") << QByteArray("<p>a\0b\r\nc\rd</p>", 15);
        QTest::newRow("upper case") << QByteArray("<DIV CLASS=A><IMG SRC=X></DIV>");
    }
    void canonicalFormKeepsTheTree()
    {
        QFETCH(QByteArray, html);
        const HtmlDocument doc = HtmlDocument::parseUtf8(view(html));
        // parseUtf8Unguarded parses the bytes as they stand, without the canonical rewrite.
        const HtmlDocument direct = HtmlDocument::parseUtf8Unguarded(view(html));
        // Serialisation and text must be identical, and the guarded parse must not refuse any of
        // these pages.
        QCOMPARE(doc.root().outerHtml(), direct.root().outerHtml());
        QCOMPARE(doc.root().text(), direct.root().text());
        QVERIFY(!doc.refused());
    }

    void templateContentsAreNotQueried()
    {
        // Two templates, one nested in the other, hold an img and a script that queries must not
        // reach.
        const HtmlDocument doc = HtmlDocument::parse(QStringLiteral(
            "<div id=d><template id=t><img id=in src=a.jpg><script id='chapter_preloaded_images'>x</script>"
            "<template><img id=inner></template></template><img id=out src=b.jpg></div>"));
        // Only the img outside the template is found.
        QCOMPARE(ids(doc.querySelectorAll(QStringLiteral("img"))), QStringLiteral("out"));
        // The template element itself is a descendant of #d, but its contents are not.
        QCOMPARE(ids(doc.querySelectorAll(QStringLiteral("#d *"))), QStringLiteral("t out"));
        QVERIFY(!doc.querySelector(QStringLiteral("script#chapter_preloaded_images")));
        const auto t = doc.querySelector(QStringLiteral("template"));
        QVERIFY(t);
        // Querying from the template itself finds nothing either.
        QVERIFY(t->querySelectorAll(QStringLiteral("img")).isEmpty());
        // The contents stay in the tree: serialised with their template.
        QVERIFY(t->innerHtml().contains(QStringLiteral("<img id=\"in\"")));
    }

    // Large script/style texts are cut out of the parser's input and put back
    // afterwards; the tree must be the one the parser builds by itself.
    void rawTextShortcutKeepsTheTree_data()
    {
        QTest::addColumn<QByteArray>("html");
        // 700 filler bytes make the script large; most rows put it in a context where it is, or is
        // not, raw text.
        const QByteArray big = "var chapter_preloaded_images = [" + QByteArray(700, 'x') + "];";
        const QByteArray css = ".a > b { content: '<p>'; }" + QByteArray(700, ' ') + "i{}";
        QTest::newRow("script in head") << "<html><head><script id=s>" + big + "</script></head><body><p>x";
        QTest::newRow("script in body") << "<p>a<script>" + big + "</script>b";
        QTest::newRow("style") << "<style media='x>y'>" + css + "</style><p>z";
        QTest::newRow("upper case tags") << "<SCRIPT type=x>" + big + "</SCRIPT ><p>";
        // "</scripty>" has no boundary after the tag name, so it does not end the script.
        QTest::newRow("end tag needs a boundary") << "<script>" + big + "</scripty></script><p>";
        QTest::newRow("escaped script data") << "<script>" + big + "<!--<script>x</script>y--></script><p>";
        QTest::newRow("CR LF normalised") << "<script>" + big + "\r\nz\r</script>";
        QTest::newRow("NUL replaced") << "<script>" + big + QByteArray("\0", 1) + "</script>";
        QTest::newRow("control character") << "<script>" + big + "\x01</script>";
        QTest::newRow("C1 control") << "<script>" + big + "\xC2\x85</script>";
        QTest::newRow("non-character") << "<script>" + big + "\xEF\xB7\x90</script>";
        QTest::newRow("invalid UTF-8") << "<script>" + big + "\xFF\xC3</script>";
        QTest::newRow("valid UTF-8") << "<script>" + big + "'été 🙂'</script>";
        QTest::newRow("unterminated") << "<p><script>" + big;
        QTest::newRow("inside svg") << "<svg><script>" + big + "<b>x</b></script></svg>";
        QTest::newRow("inside svg, after HTML breakout") << "<svg><p><script>" + big + "</script>";
        QTest::newRow("MathML text integration point") << "<math><mi><script>" + big + "</script></mi></math>";
        QTest::newRow("inside a table") << "<table><tr><script>" + big + "</script><td>c</table>";
        QTest::newRow("inside select") << "<select><option>o<script>" + big + "</script></select>";
        QTest::newRow("inside template") << "<template><script>" + big + "</script></template>";
        // Inside a frameset the script is not kept; the two parses must still agree.
        QTest::newRow("frameset ignores scripts") << "<frameset><script>" + big + "<frame></script></frameset>";
        QTest::newRow("after bogus end tag") << "</ <script>" + big + "</script>";
        // Inside textarea, after plaintext, and in a comment, "<script>" is only text, so nothing
        // may be cut out.
        QTest::newRow("inside textarea") << "<textarea><script>" + big + "</script></textarea>";
        QTest::newRow("after plaintext") << "<plaintext><script>" + big + "</script>";
        QTest::newRow("inside a comment") << "<!-- <script>" + big + "</script> -->";
        QTest::newRow("after an empty comment") << "<!--><script>" + big + "</script><!-- -->";
        QTest::newRow("CDATA in foreign content") << "<svg><![CDATA[ > ]]><script>" + big + "</script></svg>";
        QTest::newRow("noscript") << "<noscript><style>" + css + "</style></noscript>";
        // 1500 x characters with every five replaced by "<div>" gives 300 nested divs before the
        // script.
        QTest::newRow("after deep nesting") << QByteArray(300 * 5, 'x').replace("xxxxx", "<div>") + "<script>" + big
                                                   + "</script>";
        QTest::newRow("quoted '>' in start tag") << "<script data-x=\"a>b\" src='c>'>" + big + "</script>";
        QTest::newRow("unquoted attribute") << "<script a=b\"c>" + big + "</script>";
        QTest::newRow("several") << "<script>" + big + "</script><p>1<style>" + css + "</style><script>" + big
                                         + "</script>";
    }
    void rawTextShortcutKeepsTheTree()
    {
        QFETCH(QByteArray, html);
        const std::string_view view(html.constData(), size_t(html.size()));
        // parseUtf8 may take the raw-text shortcut; parseUtf8Plain is the reference without it.
        const HtmlDocument fast = HtmlDocument::parseUtf8(view);
        const HtmlDocument plain = HtmlDocument::parseUtf8Plain(view);
        // Serialisation, text and the number of script and style elements must all agree.
        QCOMPARE(fast.root().outerHtml(), plain.root().outerHtml());
        QCOMPARE(fast.root().text(), plain.root().text());
        QCOMPARE(fast.querySelectorAll(QStringLiteral("script, style")).size(),
                 plain.querySelectorAll(QStringLiteral("script, style")).size());
    }

    void preloadScriptText()
    {
        // A JSON-like list of 200 image names, as a chapter page's preload script holds.
        QByteArray list = "[";
        for (int i = 0; i < 200; ++i)
            list += (i ? ",\"" : "\"") + QByteArray::number(i) + ".jpg\"";
        list += "]";
        const QByteArray html = "<body><script id='chapter_preloaded_images'>var chapter_preloaded_images = " + list
                                + ";</script><p id=after>x</p>";
        const HtmlDocument doc = HtmlDocument::parseUtf8(std::string_view(html.constData(), size_t(html.size())));
        const auto script = doc.querySelector(QStringLiteral("script#chapter_preloaded_images"));
        QVERIFY(script);
        // The script text comes back exactly as written, with nothing decoded or dropped.
        QCOMPARE(script->text(), QStringLiteral("var chapter_preloaded_images = ") + QString::fromUtf8(list)
                                     + QLatin1Char(';'));
        // The script's content forms no elements.
        QCOMPARE(script->children().size(), 0);
        // Parsing resumes normally after the script ends.
        QVERIFY(doc.querySelector(QStringLiteral("body > p#after")));
    }

    // A document is parsed at its first use; prepare() parses it ahead and
    // stops when its flag is raised, leaving the document whole for a later use.
    void parseIsDeferred()
    {
        // parse() returns before any parsing has been done, so the state is still Pending.
        const HtmlDocument doc = HtmlDocument::parse(QString::fromUtf8(kFixture));
        QCOMPARE(doc.parseState(), HtmlDocument::ParseState::Pending);
        const HtmlDocument copy = doc; // copies share the page and its tree
        // Querying through the copy triggers the shared parse.
        QCOMPARE(ids(copy.querySelectorAll(QStringLiteral("img"))), QStringLiteral("i1 i2 i3 i4"));
        // The original sees Parsed, since both share one tree.
        QCOMPARE(doc.parseState(), HtmlDocument::ParseState::Parsed);
        doc.prepare(); // nothing left to do
        // Both copies give the same root element.
        QCOMPARE(doc.root(), copy.root());
    }

    void raisedFlagStopsTheParse_data()
    {
        // The same checks run on a small page and on one with 20000 extra paragraphs.
        QTest::addColumn<QByteArray>("html");
        QTest::newRow("small page") << QByteArray(kFixture);
        // Long enough for the pass in front of the parser to see the flag.
        QTest::newRow("many tags") << QByteArray(kFixture) + repeated("<p>x</p>", 20000);
    }
    void raisedFlagStopsTheParse()
    {
        QFETCH(QByteArray, html);
        // Nothing is parsed until prepare() or a first query.
        const HtmlDocument doc = HtmlDocument::parseUtf8(view(html));
        // The flag is raised before prepare() starts, so the parse stops at its first check.
        const std::atomic<bool> stop{true};
        // A cancelled prepare() throws ParseCancelled and puts the state back to Pending.
        QVERIFY_THROWS_EXCEPTION(ParseCancelled, doc.prepare(&stop));
        QCOMPARE(doc.parseState(), HtmlDocument::ParseState::Pending);
        const std::atomic<bool> go{false};
        // With a lowered flag the parse runs to the end, and the result is a complete tree.
        doc.prepare(&go);
        QCOMPARE(doc.parseState(), HtmlDocument::ParseState::Parsed);
        QCOMPARE(ids(doc.querySelectorAll(QStringLiteral("img"))), QStringLiteral("i1 i2 i3 i4"));
    }

    // The flag raised from another thread while a worker parses a heavy page.
    void parseStopsWhenAskedFromAnotherThread()
    {
        // Stray end tags under deep nesting: the tree builder looks for each
        // in all the open elements (about a second on a slow machine).
        const QByteArray html = QByteArray(kFixture) + repeated("<span>", 255) + repeated("</x>", 300000);
        // The document is shared into the worker by value, so the worker and the test use the same
        // pending parse.
        const HtmlDocument doc = HtmlDocument::parseUtf8(view(html));
        std::atomic<bool> stop{false};
        // The worker returns true when prepare() was cancelled and false when it finished; stop is
        // captured by reference so the test can raise it.
        QFuture<bool> parse = QtConcurrent::run([doc, &stop] {
            try {
                doc.prepare(&stop);
                return false;
            } catch (const ParseCancelled&) {
                return true;
            }
        });
        // Polls until the worker has started parsing or has already finished.
        QTRY_VERIFY(doc.parseState() == HtmlDocument::ParseState::Parsing || parse.isFinished());
        // If the page parsed before the flag could be raised, cancellation was never tested, so
        // this fails instead.
        QVERIFY2(!parse.isFinished(), "the page was parsed before the test could stop it");
        // Raising the flag while the worker is in the Parsing state must stop the parse.
        stop = true;
        QFutureWatcher<bool> watcher;
        QSignalSpy finished(&watcher, &QFutureWatcherBase::finished);
        watcher.setFuture(parse);
        // Waits up to 60 seconds for the worker to finish, unless it already has.
        QVERIFY(parse.isFinished() || finished.wait(60000));
        // true means prepare() threw ParseCancelled.
        QVERIFY(parse.result());
        // After cancellation the document is Pending again, ready for a later full parse.
        QCOMPARE(doc.parseState(), HtmlDocument::ParseState::Pending);
    }

    // Threads that use one unparsed document at once share a single parse.
    void concurrentFirstUsesShareOneParse()
    {
        // 5000 extra paragraphs make the first parse long enough for the four workers to overlap.
        const HtmlDocument doc = HtmlDocument::parse(QString::fromUtf8(kFixture) + QString(QStringLiteral("<p>x</p>")).repeated(5000));
        QList<QFuture<const GumboInternalNode*>> roots;
        for (int i = 0; i < 4; ++i)
            roots << QtConcurrent::run([doc] { return doc.root().node(); });
        for (QFuture<const GumboInternalNode*>& f : roots)
            QCOMPARE(f.result(), doc.root().node());
    }
};

// Runs under a QCoreApplication; nothing in these tests needs a GUI.
QTEST_GUILESS_MAIN(TstHtml)
#include "tst_html.moc"
