/*
 * Holds the fixed catalogue of legal subjects for research and gives it out in two forms. Two
 * constant tables are the source: the broad groups, and the categories, each of which names its
 * group by key and carries a Spanish label, an English label and search terms in both languages.
 * C++ callers get a view of the category table itself, while research_categories_json() copies
 * both tables into a new JSON value on each call. Nothing changes the tables at run time, so no
 * lock is needed.
 */
#include "research/categories.h"

#include <nlohmann/json.hpp>

namespace pendrel::research {

namespace {

// Each row is a key, a Spanish label and an English label. The key is what the second field of a
// category refers to: "felony" has "criminal" and so belongs under Penal / Criminal. Nothing
// checks this link when the program runs, so a renamed key must be changed in the category rows
// too. The order of the rows is the order in the JSON.
const ResearchCategoryGroup kGroups[] = {
    {"criminal", "Penal", "Criminal"},
    {"civil", "Civil", "Civil"},
    {"family", "Familia y sucesiones", "Family and estates"},
    {"labor", "Laboral", "Labor and employment"},
    {"public", "Derecho público", "Public law"},
    {"business", "Comercial y propiedad", "Business and property"},
    {"other", "Otras materias", "Other matters"},
};

// The table is built at the first call, once even if several threads arrive together, and the same
// vector is returned ever after. A row reads id, group key, Spanish label, English label, terms.
// Terms of several words carry double quotes inside the text, as "delito grave" does; the quotes
// are part of the data and reach the JSON escaped. Rows of one group stand together, in the order
// of the groups above. The accented text has to stay valid UTF-8, because nlohmann's dump() throws
// on anything else by default.
const std::vector<ResearchCategory>& categories() {
  static const std::vector<ResearchCategory> kCategories = {
      {"felony", "criminal", "Delitos graves", "Felonies", {"felony", "\"delito grave\"", "\"delitos graves\""}},
      {"misdemeanor", "criminal", "Delitos menos graves", "Misdemeanors", {"misdemeanor", "\"delito menos grave\"", "\"delitos menos graves\""}},
      {"homicide", "criminal", "Homicidio y asesinato", "Homicide and murder", {"murder", "homicide", "manslaughter", "asesinato", "homicidio"}},
      {"domestic_violence", "criminal", "Violencia doméstica (Ley 54)", "Domestic violence", {"\"domestic violence\"", "\"violencia doméstica\"", "\"Ley 54\""}},
      {"sexual_offenses", "criminal", "Delitos sexuales", "Sexual offenses", {"\"sexual assault\"", "rape", "\"agresión sexual\"", "\"actos lascivos\""}},
      {"drugs", "criminal", "Sustancias controladas", "Drug offenses", {"\"controlled substance\"", "narcotics", "\"sustancias controladas\"", "\"Ley 4\""}},
      {"weapons", "criminal", "Armas", "Weapons", {"firearm", "\"Ley de Armas\"", "\"portación de armas\""}},
      {"theft", "criminal", "Robo, apropiación y escalamiento", "Theft, robbery and burglary", {"robbery", "burglary", "larceny", "theft", "robo", "escalamiento", "\"apropiación ilegal\""}},
      {"white_collar", "criminal", "Fraude y delitos económicos", "Fraud and white-collar crime", {"fraud", "embezzlement", "\"money laundering\"", "fraude", "malversación", "\"lavado de dinero\""}},
      {"traffic_dui", "criminal", "Tránsito y conducir ebrio", "Traffic and DUI", {"\"driving under the influence\"", "DUI", "\"Ley 22\"", "\"Ley de Vehículos y Tránsito\"", "\"bebidas embriagantes\""}},
      {"juvenile", "criminal", "Menores (faltas)", "Juvenile", {"juvenile", "delinquency", "\"Ley de Menores\"", "\"faltas de menores\""}},
      {"criminal_procedure", "criminal", "Procedimiento penal y derechos del acusado", "Criminal procedure", {"\"Miranda\"", "\"search and seizure\"", "suppression", "\"registro y allanamiento\"", "supresión", "\"juicio rápido\""}},
      {"sentencing", "criminal", "Sentencias y libertad condicional", "Sentencing and parole", {"sentencing", "probation", "parole", "\"habeas corpus\"", "\"sentencia suspendida\"", "\"libertad bajo palabra\""}},
      {"contracts", "civil", "Contratos y obligaciones", "Contracts", {"\"breach of contract\"", "contrato", "obligaciones", "incumplimiento"}},
      {"torts", "civil", "Daños y perjuicios", "Torts and negligence", {"negligence", "tort", "\"daños y perjuicios\"", "\"Artículo 1802\"", "\"Artículo 1536\""}},
      {"medical_malpractice", "civil", "Impericia médica", "Medical malpractice", {"\"medical malpractice\"", "\"impericia médica\"", "\"impericia profesional\""}},
      {"collections", "civil", "Cobro de dinero", "Debt collection", {"\"collection of money\"", "\"cobro de dinero\"", "deuda", "\"debt collection\""}},
      {"insurance", "civil", "Seguros", "Insurance", {"insurance", "insurer", "seguro", "aseguradora", "\"Código de Seguros\""}},
      {"consumer", "civil", "Protección al consumidor", "Consumer protection", {"\"consumer protection\"", "consumidor", "DACO"}},
      {"civil_procedure", "civil", "Procedimiento civil", "Civil procedure", {"\"summary judgment\"", "\"sentencia sumaria\"", "emplazamiento", "\"Reglas de Procedimiento Civil\""}},
      {"divorce", "family", "Divorcio", "Divorce", {"divorce", "divorcio", "\"ruptura irreparable\""}},
      {"custody", "family", "Custodia y patria potestad", "Custody", {"custody", "visitation", "custodia", "\"patria potestad\"", "\"relaciones paternofiliales\""}},
      {"support", "family", "Pensión alimentaria", "Child and spousal support", {"\"child support\"", "alimony", "\"pensión alimentaria\"", "alimentos"}},
      {"adoption", "family", "Adopción y filiación", "Adoption and paternity", {"adoption", "paternity", "adopción", "filiación"}},
      {"estates", "family", "Sucesiones, herencias y testamentos", "Wills, trusts and estates", {"probate", "\"last will\"", "testament", "testamento", "herencia", "sucesión", "\"declaratoria de herederos\""}},
      {"wrongful_dismissal", "labor", "Despido injustificado (Ley 80)", "Wrongful termination", {"\"wrongful termination\"", "\"despido injustificado\"", "\"Ley 80\""}},
      {"employment_discrimination", "labor", "Discrimen y represalias en el empleo", "Employment discrimination", {"\"employment discrimination\"", "\"Title VII\"", "retaliation", "discrimen", "represalias", "\"Ley 100\"", "\"Ley 115\""}},
      {"wages", "labor", "Salarios y horas", "Wages and hours", {"\"Fair Labor Standards Act\"", "overtime", "\"horas extra\"", "salario", "\"Ley 379\""}},
      {"workers_comp", "labor", "Accidentes del trabajo", "Workers' compensation", {"\"workers' compensation\"", "\"Fondo del Seguro del Estado\"", "\"accidente del trabajo\""}},
      {"constitutional", "public", "Derecho constitucional", "Constitutional law", {"\"due process\"", "\"equal protection\"", "\"First Amendment\"", "\"debido proceso\"", "\"igual protección\""}},
      {"civil_rights", "public", "Derechos civiles", "Civil rights", {"\"civil rights\"", "\"section 1983\"", "\"§ 1983\"", "\"derechos civiles\""}},
      {"administrative", "public", "Derecho administrativo", "Administrative law", {"\"administrative agency\"", "\"judicial review\"", "\"revisión judicial\"", "\"Ley de Procedimiento Administrativo\"", "LPAU"}},
      {"tax", "public", "Contributivo", "Tax", {"\"income tax\"", "\"tax court\"", "\"Internal Revenue\"", "\"contribución sobre ingresos\"", "\"Código de Rentas Internas\"", "\"Departamento de Hacienda\"", "CRIM"}},
      {"immigration", "public", "Inmigración", "Immigration", {"immigration", "deportation", "\"removal proceedings\"", "asylum", "inmigración", "deportación"}},
      {"elections", "public", "Electoral", "Elections", {"election", "\"Código Electoral\"", "\"Comisión Estatal de Elecciones\"", "electoral"}},
      {"environmental", "public", "Ambiental", "Environmental", {"environmental", "\"Clean Water Act\"", "ambiental", "\"Junta de Calidad Ambiental\""}},
      {"education", "public", "Educación", "Education", {"\"special education\"", "\"Individuals with Disabilities Education Act\"", "\"educación especial\"", "\"Departamento de Educación\""}},
      {"real_property", "business", "Propiedad y bienes raíces", "Real property", {"\"real property\"", "easement", "\"quiet title\"", "\"bienes inmuebles\"", "servidumbre", "\"Registro de la Propiedad\"", "usucapión"}},
      {"landlord_tenant", "business", "Arrendamiento y desahucio", "Landlord and tenant", {"eviction", "lease", "landlord", "desahucio", "arrendamiento"}},
      {"foreclosure", "business", "Ejecución de hipoteca", "Foreclosure", {"foreclosure", "mortgage", "\"ejecución de hipoteca\"", "hipoteca"}},
      {"bankruptcy", "business", "Quiebras", "Bankruptcy", {"bankruptcy", "\"Chapter 7\"", "\"Chapter 11\"", "\"Chapter 13\"", "quiebra", "PROMESA"}},
      {"corporate", "business", "Corporaciones y sociedades", "Corporate and partnerships", {"\"corporate law\"", "shareholder", "partnership", "accionista", "\"Ley General de Corporaciones\""}},
      {"intellectual_property", "business", "Propiedad intelectual", "Intellectual property", {"copyright", "trademark", "patent", "\"derechos de autor\"", "\"marca registrada\"", "patente"}},
      {"banking", "business", "Banca y valores", "Banking and securities", {"securities", "\"Securities Exchange Act\"", "banking", "\"Ley de Valores\"", "OCIF"}},
      {"health", "other", "Salud y seguro médico", "Health law", {"Medicaid", "Medicare", "\"health insurance\"", "\"plan de salud\"", "\"Plan Vital\""}},
      {"social_security", "other", "Seguro Social e incapacidad", "Social Security and disability", {"\"Social Security\"", "\"disability benefits\"", "\"Seguro Social\"", "incapacidad"}},
      {"maritime", "other", "Marítimo y almirantazgo", "Admiralty and maritime", {"admiralty", "maritime", "\"Jones Act\"", "marítimo"}},
      {"professional_ethics", "other", "Ética profesional y disciplina", "Professional ethics and discipline", {"\"attorney discipline\"", "\"Código de Ética Profesional\"", "\"Cánones de Ética\"", "\"conducta profesional\"", "desaforo"}},
  };
  // Returning a reference to the static vector is sound because it outlives the call; a local
  // without static would leave the callers with a dangling reference.
  return kCategories;
}

}  // namespace

// The span points straight into the static vector and copies nothing. It remains valid because
// that vector is const and never grows or moves its elements, so callers may keep the span while
// the program runs.
std::span<const ResearchCategory> research_categories() { return categories(); }

// The result is an array of two parts, the categories and then the groups, so a reader finds them
// by position: [[{"id": "felony", "group": "criminal", ...}, ...], [["criminal", "Penal",
// "Criminal"], ...]]. Categories are objects with named members, groups are bare triples. The
// ordered type keeps members as written here; plain nlohmann::json would sort them and put "en"
// first.
nlohmann::ordered_json research_categories_json() {
  // Started as an explicit array, because a default JSON value is null and would stay null if
  // nothing were added.
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& category : categories()) {
    // A new array for each category, since the one before was moved into its object. For "felony"
    // it ends up with three texts, two of them with their inner quotes.
    nlohmann::ordered_json terms = nlohmann::ordered_json::array();
    for (auto term : category.terms) terms.push_back(term);
    // nlohmann reads a braced list as an object when every element is a pair that starts with a
    // string, as here. One element of another shape would silently turn the whole entry into an
    // array. The member names are what readers of the JSON look up, so renaming one changes the
    // format.
    list.push_back({{"id", category.id},
                    {"group", category.group},
                    {"es", category.es},
                    {"en", category.en},
                    {"terms", std::move(terms)}});
  }
  nlohmann::ordered_json groups = nlohmann::ordered_json::array();
  // Three plain strings are not pairs, so the same brace syntax gives an array here: key, Spanish,
  // English. Swapping two of them would still compile and would only show as labels in the wrong
  // language.
  for (const auto& group : kGroups) groups.push_back({group.key, group.es, group.en});
  // array() asks for an array outright instead of leaving the choice to the braces. Both parts are
  // moved, as the catalogue need not be copied again on its way out.
  return nlohmann::ordered_json::array({std::move(list), std::move(groups)});
}

}  // namespace pendrel::research
