/*
 * Builds a fixed demo catalogue once, when a Catalogue is constructed, and derives everything else
 * from it on demand. Each work's page style picks one of three source sites, and that site's base
 * address from SiteBases prefixes the chapter and page URLs. Page counts and sizes come from a
 * hash of slug and chapter, so repeated requests see the same book. Update times are offsets from
 * the start instant given to the constructor. No member changes m_works after construction, so
 * pointers from find() and the reference from works() stay valid for the catalogue's lifetime,
 * which toJson relies on.
 */
#include "catalogue.h"

#include <cmath>

namespace kserver {
namespace {

using S = PageStyle;

// Each brace list fills Work's fields in declaration order, as the column comment lists. cover,
// isNew, listed and longStrips keep their defaults here and are set below.
std::vector<Work> demoWorks()
{
    // slug, title, type, status, chapters, rating, year, hours since update, page style,
    // authors, artist, genres, description
    std::vector<Work> w = {
        {"solo-leveling", "Solo Leveling", "MANHWA", "COMPLETED", 200, 4.8, 2018, 70, S::PreloadScript,
         {"Chugong"}, "DUBU", {"Action", "Fantastique", "Aventure"},
         "Le chasseur le plus faible de Corée découvre un système qui lui permet de devenir plus fort sans limite."},
        {"one-piece", "One Piece", "MANGA", "ONGOING", 1100, 4.9, 1997, 6, S::PrimaryChapterImg,
         {"Eiichiro Oda"}, "Eiichiro Oda", {"Action", "Aventure", "Comédie"},
         "Monkey D. Luffy prend la mer avec son équipage à la recherche du trésor légendaire."},
        {"omniscient-readers-viewpoint", "Omniscient Reader's Viewpoint", "MANHWA", "ONGOING", 190, 4.7, 2020, 30,
         S::ReaderArea, {"Sing Shong"}, "Sleepy-C", {"Action", "Fantastique", "Drame"},
         "Le seul lecteur d'un roman en ligne voit l'histoire devenir réalité."},
        {"lame-du-crepuscule", "La Lame du Crépuscule", "MANGA", "ONGOING", 87, 4.5, 2019, 0.5, S::PreloadScript,
         {"Aiko Tanabe"}, "Ren Kurosawa", {"Action", "Surnaturel"},
         "Une épéiste aveugle traque les démons qui ont dévoré son village au coucher du soleil."},
        {"jardin-des-astres", "Le Jardin des Astres", "MANHUA", "ONGOING", 142, 4.3, 2020, 2, S::ReaderArea,
         {"Lin Yue"}, "", {"Fantastique", "Romance"},
         "Une jardinière céleste cultive des étoiles et doit protéger sa récolte d'un prince ambitieux."},
        {"tour-aux-mille-etages", "La Tour aux Mille Étages", "WEBTOON", "ONGOING", 64, 4.6, 2021, 3, S::PreloadScript,
         {"Park Ji-hoon"}, "Min Seo-yeon", {"Action", "Aventure", "Mystère"},
         "Chaque étage de la tour cache une épreuve ; personne n'est jamais revenu du sommet."},
        {"chroniques-de-vellmar", "Chroniques de Vellmar", "MANHWA", "HIATUS", 53, 4.1, 2018, 200,
         S::PrimaryChapterImg, {"Kang Do-yun"}, "Kang Do-yun", {"Fantastique", "Politique"},
         "Intrigues de cour et guerres de succession dans le royaume de Vellmar."},
        {"le-dernier-alchimiste", "Le Dernier Alchimiste", "MANGA", "COMPLETED", 120, 4.4, 2015, 800, S::PrimaryUploads,
         {"Haruto Mizuki"}, "Haruto Mizuki", {"Aventure", "Fantastique"},
         "Dans un monde où l'alchimie est interdite, un apprenti cherche la pierre qui ramènera son frère."},
        {"ombres-de-kyoto", "Les Ombres de Kyoto", "MANGA", "ONGOING", 45, 4.2, 2022, 10, S::PreloadReadingContent,
         {"Sayuri Ono"}, "Kenji Arai", {"Mystère", "Historique", "Surnaturel"},
         "Une détective de l'ère Meiji enquête sur des meurtres attribués aux yōkai."},
        {"coeur-de-givre", "Cœur de Givre", "WEBTOON", "ONGOING", 78, 4.7, 2021, 5, S::ReaderArea,
         {"Yoon Ha-eun"}, "", {"Romance", "Fantastique"},
         "Une princesse au cœur gelé doit apprendre à aimer avant le dernier jour de l'hiver."},
        {"academie-des-sorciers-errants", "L'Académie des Sorciers Errants", "MANHWA", "ONGOING", 96, 4.5, 2020, 20,
         S::ReaderArea, {"Choi Min-jun"}, "Lee Da-eun", {"Action", "École", "Fantastique"},
         "Une école itinérante de magie parcourt le continent sur le dos d'une tortue géante."},
        {"route-de-soie-celeste", "La Route de Soie Céleste", "MANHUA", "ONGOING", 230, 4.0, 2017, 26,
         S::PreloadPageBreak, {"Zhao Wei"}, "", {"Arts martiaux", "Aventure"},
         "Un marchand sans talent pour les arts martiaux traverse les montagnes sacrées."},
        {"neon-samurai", "Néon Samouraï", "MANGA", "ONGOING", 38, 4.3, 2023, 1, S::PrimaryChapterImg,
         {"Daichi Mori"}, "Yui Hasegawa", {"Science-fiction", "Action"},
         "Dans le Tokyo de 2199, un rōnin cybernétique loue son sabre aux plus offrants."},
        {"le-pacte-des-marees", "Le Pacte des Marées", "WEBTOON", "COMPLETED", 110, 4.6, 2019, 300,
         S::PrimaryChapterImg, {"Han So-ra"}, "Han So-ra", {"Fantastique", "Drame"},
         "Une fille de pêcheur conclut un pacte avec l'esprit de l'océan pour sauver son île."},
        {"renaissance-du-roi-dechu", "Renaissance du Roi Déchu", "MANHWA", "ONGOING", 156, 4.8, 2019, 14,
         S::PreloadScript, {"Jung Tae-min"}, "Oh Yu-na", {"Action", "Fantastique", "Réincarnation"},
         "Trahi et exécuté, un roi se réveille vingt ans plus tôt, bien décidé à changer son destin."},
        {"brigade-des-dragons", "Brigade des Dragons", "MANGA", "HIATUS", 72, 3.9, 2016, 500,
         S::ReaderAreaMainImages, {"Takeshi Ibara"}, "", {"Action", "Comédie"},
         "Une escouade de pompiers un peu particulière : ils éteignent les incendies causés par des dragons."},
        {"cuisine-des-esprits", "La Cuisine des Esprits", "MANGA", "COMPLETED", 60, 4.2, 2014, 1500,
         S::PreloadScript, {"Mei Nakagawa"}, "Mei Nakagawa", {"Tranche de vie", "Surnaturel"},
         "Un petit restaurant ouvert la nuit sert des plats aux esprits égarés."},
        {"chasseur-de-reliques", "Chasseur de Reliques", "MANHWA", "ONGOING", 134, 4.4, 2021, 48,
         S::PrimaryChapterImg, {"Baek Seung-ho"}, "Im Ga-young", {"Aventure", "Action", "Mystère"},
         "Un pilleur de donjons revend les reliques des dieux oubliés au marché noir."},
        {"lune-ecarlate", "Lune Écarlate", "WEBTOON", "ONGOING", 88, 4.5, 2022, 22, S::PreloadScript,
         {"Seo Ji-won"}, "", {"Horreur", "Romance"},
         "Chaque nuit de lune rouge, la ville se vide et quelque chose se met à chasser."},
        {"empereur-des-nuages", "L'Empereur des Nuages", "MANHUA", "ONGOING", 310, 4.1, 2016, 60, S::ReaderArea,
         {"Chen Hao"}, "Liu Mei", {"Arts martiaux", "Fantastique"},
         "Un disciple chassé de sa secte gravit les neuf cieux pour devenir empereur."},
        {"detective-de-minuit", "Le Détective de Minuit", "MANGA", "ONGOING", 29, 4.0, 2024, 8,
         S::PrimaryChapterImg, {"Kaito Shimizu"}, "", {"Mystère", "Policier"},
         "Un détective qui ne peut travailler qu'entre minuit et l'aube résout les affaires impossibles."},
        {"forgeron-des-etoiles", "Le Forgeron des Étoiles", "MANHWA", "COMPLETED", 145, 4.6, 2018, 1000, S::ReaderArea,
         {"Ryu Jae-hyun"}, "Ryu Jae-hyun", {"Fantastique", "Action"},
         "Le dernier forgeron capable de travailler le métal stellaire est convoité par tous les empires."},
        {"pluie-sur-neo-paris", "Pluie sur Néo-Paris", "WEBTOON", "HIATUS", 41, 4.2, 2020, 720,
         S::PrimaryChapterImg, {"Camille Hérault"}, "Inès Vasseur", {"Science-fiction", "Policier"},
         "Sous une pluie qui ne cesse jamais, une androïde enquête sur la disparition de son créateur."},
        {"voie-du-sabre-immortel", "La Voie du Sabre Immortel", "MANHUA", "ONGOING", 402, 4.3, 2015, 18,
         S::PreloadScript, {"Wang Lei"}, "", {"Arts martiaux", "Cultivation"},
         "Un sabreur cherche l'immortalité en affrontant les maîtres des quatre royaumes."},
        {"club-des-fantomes", "Le Club des Fantômes", "MANGA", "ONGOING", 52, 4.1, 2022, 96, S::ReaderArea,
         {"Rin Takahashi"}, "", {"Comédie", "Surnaturel", "École"},
         "Le club de littérature du lycée n'a que des membres morts, et il leur manque un président vivant."},
        {"heritiere-du-nord", "L'Héritière du Nord", "MANHWA", "ONGOING", 77, 4.7, 2021, 4, S::PrimaryChapterImg,
         {"Kim Na-rae"}, "Song Hye-jin", {"Romance", "Historique", "Fantastique"},
         "Cadette oubliée d'un duché du Nord, elle hérite d'un titre dont personne ne voulait."},
        {"mecha-genesis", "Mecha Genesis", "MANGA", "COMPLETED", 94, 4.0, 2013, 2000, S::PreloadReadingContent,
         {"Shun Yamazaki"}, "Shun Yamazaki", {"Mecha", "Science-fiction"},
         "Trois pilotes adolescents pilotent le dernier robot capable d'arrêter l'invasion."},
        {"fleur-de-cendre", "Fleur de Cendre", "WEBTOON", "ONGOING", 66, 4.4, 2023, 12, S::ReaderArea,
         {"Moon Ye-rin"}, "", {"Drame", "Fantastique"},
         "Une fleuriste capable de faire renaître les plantes brûlées attire l'attention d'un mage de feu."},
        {"maitre-des-marionnettes", "Le Maître des Marionnettes", "MANHUA", "HIATUS", 118, 3.8, 2017, 400,
         S::PrimaryUploads, {"Sun Qiang"}, "", {"Mystère", "Horreur"},
         "Les marionnettes d'un vieux théâtre se mettent à jouer des pièces qui prédisent des meurtres."},
        {"petit-dragon-de-la-boulangerie", "Le Petit Dragon de la Boulangerie", "MANGA", "ONGOING", 23, 4.9, 2024, 7,
         S::PreloadScript, {"Hina Sato"}, "", {"Tranche de vie", "Comédie", "Fantastique"},
         "Un bébé dragon apprend à cuire le pain dans la boulangerie d'un village de montagne."},
    };
    // The long webtoon for measurements, reachable by its slug only.
    Work ribbon{"ruban-sans-fin", "Le Ruban sans Fin", "WEBTOON", "ONGOING", 2, 4.2, 2022, 5000,
                S::PrimaryChapterImg, {"Nam Ha-rin"}, "", {"Aventure", "Fantastique"},
                "Une voyageuse suit un ruban de soie qui ne finit jamais, d'un bout à l'autre du ciel."};
    // The measurement work is appended after the thirty listed works, so it sits at index 30 and
    // serialises with the id "kv-1030". With listed false it stays out of the lists, while find()
    // still reaches it by slug.
    ribbon.listed = false;
    ribbon.longStrips = true;
    w.push_back(ribbon);
    // This pass runs after the push, so the unlisted work gets the same treatment as the others.
    for (auto& work : w) {
        // Only the release year decides newness: of the works above, the two from 2024 become new
        // and the rest, including the 2022 measurement work, do not.
        work.isNew = work.releaseYear >= 2024;
        // Three works get the non-absolute cover shapes that toJson serialises differently; every
        // other work keeps CoverMode::Absolute.
        if (work.slug == "le-dernier-alchimiste")
            work.cover = CoverMode::RootRelative;
        else if (work.slug == "route-de-soie-celeste")
            work.cover = CoverMode::PathRelative;
        else if (work.slug == "maitre-des-marionnettes")
            work.cover = CoverMode::None;
    }
    return w;
}

} // namespace

// Groups the seven page styles into three sites: the three preload styles, the two reader-area
// styles and the two primary styles. The fallback after the switch is reached only by a value
// outside the enumerators.
Site siteOf(PageStyle style)
{
    switch (style) {
    case PageStyle::PreloadScript:
    case PageStyle::PreloadReadingContent:
    case PageStyle::PreloadPageBreak:
        return Site::Preload;
    case PageStyle::ReaderArea:
    case PageStyle::ReaderAreaMainImages:
        return Site::ReaderArea;
    case PageStyle::PrimaryChapterImg:
    case PageStyle::PrimaryUploads:
        return Site::Primary;
    }
    return Site::Primary;
}

// These keys match three of the site names that FaultRules::parse accepts for a rule's "site"
// field.
const char* siteKey(Site site)
{
    switch (site) {
    case Site::Preload: return "preload";
    case Site::ReaderArea: return "readerarea";
    case Site::Primary: return "primary";
    }
    return "primary";
}

// The works are built here and never replaced, so start fixes every updatedAt for the catalogue's
// lifetime.
Catalogue::Catalogue(SiteBases bases, std::chrono::system_clock::time_point start)
    : m_bases(std::move(bases)), m_start(start), m_works(demoWorks())
{
}

// Linear scan over every work, the unlisted measurement work included. Returns a pointer into
// m_works, or nullptr when no slug matches exactly.
const Work* Catalogue::find(const std::string& slug) const
{
    for (const auto& w : m_works)
        if (w.slug == slug)
            return &w;
    return nullptr;
}

std::chrono::system_clock::time_point Catalogue::updatedAt(const Work& w) const
{
    // Hours are rounded to whole seconds before being subtracted from the start: 0.5 hours gives
    // 1800 seconds and 5000 hours gives 18,000,000 seconds. The result depends only on the start
    // instant, not on the current time.
    return m_start - std::chrono::seconds(static_cast<long long>(std::llround(w.hoursAgo * 3600.0)));
}

std::string Catalogue::siteBase(Site site) const
{
    switch (site) {
    case Site::Preload: return m_bases.preload;
    case Site::ReaderArea: return m_bases.readerArea;
    case Site::Primary: return m_bases.primary;
    }
    return m_bases.primary;
}

std::string Catalogue::chapterUrlPattern(const Work& w) const
{
    // The "{chapter}" placeholder is left as literal text. chapterUrl below builds the same path
    // with a number: "one-piece" (PrimaryChapterImg) and chapter 12 give the primary base followed
    // by "/manga/one-piece/chapitre/12".
    return siteBase(siteOf(w.style)) + "/manga/" + w.slug + "/chapitre/{chapter}";
}

std::string Catalogue::chapterUrl(const Work& w, int chapter) const
{
    return siteBase(siteOf(w.style)) + "/manga/" + w.slug + "/chapitre/" + std::to_string(chapter);
}

int Catalogue::pageCount(const Work& w, int chapter) const
{
    // The measurement work ignores the hash: chapter 1 has 200 pages and any other chapter has a
    // single page.
    if (w.longStrips)
        return chapter == 1 ? 200 : 1;
    // The "#" separates slug and chapter in the hashed key. Webtoons get h % 3 + 3, that is 3 to 5
    // pages; other works get h % 9 + 6, that is 6 to 14 pages. The chapter is not checked against
    // w.chapters, so any number yields a count.
    const std::uint32_t h = stableHash(w.slug + "#" + std::to_string(chapter));
    return isWebtoon(w) ? 3 + static_cast<int>(h % 3) : 6 + static_cast<int>(h % 9);
}

PageSize Catalogue::pageSize(const Work& w, int chapter, int page) const
{
    if (w.longStrips) {
        // Chapter 1 strips are between 2400 and 6000 pixels tall: page 1 gives 2400 + 733 = 3133,
        // and page 5 gives 2400 + 3665 % 3601 = 2464.
        if (chapter == 1)
            return {800, 2400 + (page * 733) % 3601};
        // Any other chapter of the measurement work is one 800 by 50,000 strip, matching the
        // single page that pageCount reports.
        return {800, 50000};
    }
    // Ordinary works use one size for every page: 800 by 6000 strips for webtoons, 800 by 1200
    // pages otherwise.
    return isWebtoon(w) ? PageSize{800, 6000} : PageSize{800, 1200};
}

std::string Catalogue::pageImageUrl(const Work& w, int chapter, int page) const
{
    // Uses the same site base as the chapter URL, under "/uploads/<slug>/<chapter>/<page>.jpg":
    // for example ".../uploads/solo-leveling/3/1.jpg" on the preload site.
    return siteBase(siteOf(w.style)) + "/uploads/" + w.slug + "/" + std::to_string(chapter) + "/"
        + std::to_string(page) + ".jpg";
}

std::string Catalogue::coverUrl(const Work& w) const
{
    // Always built on the API base rather than the work's own site, whatever the CoverMode, except
    // None, which gives an empty string.
    return w.cover == CoverMode::None ? std::string() : m_bases.api + "/covers/" + w.slug + ".jpg";
}

Json Catalogue::toJson(const Work& w) const
{
    // Json is an ordered JSON type, so keys come out in the order they are assigned below.
    Json j;
    // The id comes from the element's index, so w must be a reference into m_works (from works()
    // or find()), not a copy. The first work becomes "kv-1000".
    j["_id"] = "kv-" + std::to_string(1000 + (&w - m_works.data()));
    j["slug"] = w.slug;
    j["title"] = w.title;
    j["description"] = w.description;
    // The description is sent under both "description" and "synopsis".
    j["synopsis"] = w.description;
    j["authors"] = w.authors;
    // A work without an artist gets JSON null rather than an empty string.
    j["artist"] = w.artist.empty() ? Json(nullptr) : Json(w.artist);
    j["genres"] = w.genres;
    // Each mode writes a different cover field. Absolute gives a full "coverUrl". RootRelative
    // gives a path under the "cover" key, such as "/covers/le-dernier-alchimiste.jpg".
    // PathRelative gives a path with no leading slash under "coverUrl". None gives an empty
    // "coverUrl".
    switch (w.cover) {
    case CoverMode::Absolute: j["coverUrl"] = coverUrl(w); break;
    case CoverMode::RootRelative: j["cover"] = "/covers/" + w.slug + ".jpg"; break;
    case CoverMode::PathRelative: j["coverUrl"] = "covers/" + w.slug + ".jpg"; break;
    case CoverMode::None: j["coverUrl"] = ""; break;
    }
    j["type"] = w.type;
    j["status"] = w.status;
    j["rating"] = w.rating;
    j["chapterCount"] = w.chapters;
    j["releaseYear"] = w.releaseYear;
    // The same rounded instant as updatedAt, written as UTC text with milliseconds.
    j["updatedAt"] = isoUtc(updatedAt(w));
    j["isNew"] = w.isNew;
    j["chapterUrlPattern"] = chapterUrlPattern(w);
    j["source"] = "api";
    return j;
}

} // namespace kserver
